// The Qt side of a property page's dialog: a QWidget whose controls are
// registered by identifier and send the page its dialog messages. A page
// layout module (e.g. libPrismoPages.so) builds its dialogs with it; only
// Qt-side code links this library, never libLumoraPlatform.so itself.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>

#include "platform/proppage.h"

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace lumora {

class QtPageDialog : public PageDialog {
public:
    QtPageDialog(PageMessageSink* sink, QWidget* parent);
    ~QtPageDialog() override;

    QWidget* Root() const { return root_; }

    // Controls, parented to the root until a layout takes them. Clicks send
    // WM_COMMAND (control, BN_CLICKED), typing WM_COMMAND (control, EN_CHANGE);
    // moving a trackbar sends WM_VSCROLL.
    QRadioButton* Radio(int id, const QString& caption);
    QPushButton* Button(int id, const QString& caption);
    QCheckBox* CheckBox(int id, const QString& caption);
    QLineEdit* Edit(int id);
    QSlider* VerticalTrackbar(int id);
    QGroupBox* Group(const QString& caption);
    QLabel* Label(const QString& caption);

    // PageDialog.
    void* Widget() override { return root_.data(); }
    void CheckRadioButton(int first, int last, int check) override;
    bool IsChecked(int id) const override;
    void SetChecked(int id, bool checked) override;
    void Enable(int id, bool enabled) override;
    bool IsEnabled(int id) const override;
    void SetText(int id, std::u16string_view text) override;
    std::u16string Text(int id) const override;
    void SetRange(int id, int low, int high) override;
    void SetPos(int id, int pos) override;
    int Pos(int id) const override;
    void ShowMessage(std::u16string_view text, std::u16string_view title) override;
    std::optional<std::u16string> OpenFile(std::u16string_view filterName,
                                           std::u16string_view pattern) override;

private:
    QWidget* Control(int id) const;
    void Add(int id, QWidget* control);
    void AddButton(int id, QAbstractButton* button);

    PageMessageSink* sink_;
    QPointer<QWidget> root_;
    std::map<int, QPointer<QWidget>> controls_;
};

}  // namespace lumora
