/*
 * Builds Qt widgets under one root, files each control under an integer identifier and turns the
 * user's input into Windows dialog messages for the sink. Factories register through Add,
 * clickable ones through AddButton; the accessors find the widget again through Control and cast
 * it where they need a certain kind. An unknown identifier, a destroyed widget or a wrong kind
 * makes a setter do nothing and a getter give false, 0 or empty text. The sink is a plain pointer
 * and must outlive the widgets.
 */
#include "QtPageDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

namespace lumora {

namespace {
QString ToQString(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string FromQString(const QString& s) { return s.toStdU16String(); }
}  // namespace

QtPageDialog::QtPageDialog(PageMessageSink* sink, QWidget* parent)
    : sink_(sink), root_(new QWidget(parent)) {
    // One dialog's radio buttons are one group, whichever box shows them.
    auto* radios = new QButtonGroup(root_);
    // Radio and CheckRadioButton find the group again by this name, so the strings must stay the
    // same.
    radios->setObjectName("radios");
}

// When a Qt parent has already destroyed the root, the QPointer is null and the delete does
// nothing.
QtPageDialog::~QtPageDialog() { delete root_.data(); }

QWidget* QtPageDialog::Control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second.data();
}

void QtPageDialog::Add(int id, QWidget* control) {
    control->setObjectName(QString::number(id));
    controls_[id] = control;
}

void QtPageDialog::AddButton(int id, QAbstractButton* button) {
    Add(id, button);
    // clicked comes from the user, not from setChecked, so SetChecked and CheckRadioButton send
    // nothing back to the page. With root_ as context the connection ends with the root.
    QObject::connect(button, &QAbstractButton::clicked, root_, [this, id] {
        sink_->ReceiveMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
    });
}

QRadioButton* QtPageDialog::Radio(int id, const QString& caption) {
    auto* radio = new QRadioButton(caption, root_);
    root_->findChild<QButtonGroup*>("radios")->addButton(radio, id);
    AddButton(id, radio);
    return radio;
}

QPushButton* QtPageDialog::Button(int id, const QString& caption) {
    auto* button = new QPushButton(caption, root_);
    // Otherwise a button inside a QDialog could take the Enter key.
    button->setAutoDefault(false);
    AddButton(id, button);
    return button;
}

QCheckBox* QtPageDialog::CheckBox(int id, const QString& caption) {
    auto* box = new QCheckBox(caption, root_);
    AddButton(id, box);
    return box;
}

QLineEdit* QtPageDialog::Edit(int id) {
    auto* edit = new QLineEdit(root_);
    Add(id, edit);
    // textEdited, unlike textChanged, stays quiet when SetText changes the text.
    QObject::connect(edit, &QLineEdit::textEdited, root_, [this, id] {
        sink_->ReceiveMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), EN_CHANGE), 0);
    });
    return edit;
}

QSlider* QtPageDialog::VerticalTrackbar(int id) {
    auto* slider = new QSlider(Qt::Vertical, root_);
    // A Windows trackbar has its minimum at the top.
    slider->setInvertedAppearance(true);
    // Keeps keys in step with the turned scale: Up lowers the value and moves the thumb up.
    slider->setInvertedControls(true);
    slider->setTickPosition(QSlider::TicksBothSides);
    Add(id, slider);
    // A user's move (drag, click, key) arrives before the slider takes the
    // new position, so the message goes out once it has.
    QObject::connect(slider, &QSlider::actionTriggered, root_, [this, slider, id] {
        // With the slider as context, a queued call is dropped if the slider is destroyed first.
        // The message carries no position; Pos gives it.
        QMetaObject::invokeMethod(
            slider, [this, id] { sink_->ReceiveMessage(WM_VSCROLL, TB_THUMBTRACK, id); },
            Qt::QueuedConnection);
    });
    return slider;
}

QGroupBox* QtPageDialog::Group(const QString& caption) { return new QGroupBox(caption, root_); }

QLabel* QtPageDialog::Label(const QString& caption) { return new QLabel(caption, root_); }

void QtPageDialog::CheckRadioButton(int first, int last, int check) {
    auto* radios = root_->findChild<QButtonGroup*>("radios");
    // An exclusive group refuses to uncheck its checked button. With first 10, last 12 and check
    // 11, buttons 10 and 12 are cleared and 11 is set; buttons outside the range keep their state.
    radios->setExclusive(false);
    for (int id = first; id <= last; ++id)
        if (auto* radio = qobject_cast<QRadioButton*>(Control(id))) radio->setChecked(id == check);
    radios->setExclusive(true);
}

bool QtPageDialog::IsChecked(int id) const {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    return button && button->isChecked();
}

void QtPageDialog::SetChecked(int id, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) button->setChecked(checked);
}

void QtPageDialog::Enable(int id, bool enabled) {
    if (QWidget* control = Control(id)) control->setEnabled(enabled);
}

bool QtPageDialog::IsEnabled(int id) const {
    QWidget* control = Control(id);
    return control && control->isEnabled();
}

void QtPageDialog::SetText(int id, std::u16string_view text) {
    QWidget* control = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(ToQString(text));
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(ToQString(text));
}

std::u16string QtPageDialog::Text(int id) const {
    QWidget* control = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return FromQString(edit->text());
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return FromQString(button->text());
    return {};
}

void QtPageDialog::SetRange(int id, int low, int high) {
    if (auto* slider = qobject_cast<QSlider*>(Control(id))) {
        slider->setRange(low, high);
        // A tenth of the range, at least 1: 0..255 gives 25, while 0..5 divides to 0 and gives 1.
        slider->setTickInterval((high - low) / 10 > 0 ? (high - low) / 10 : 1);
        slider->setPageStep((high - low) / 10 > 0 ? (high - low) / 10 : 1);
    }
}

void QtPageDialog::SetPos(int id, int pos) {
    // Qt bounds the value to the current range, so call SetRange first.
    if (auto* slider = qobject_cast<QSlider*>(Control(id))) slider->setValue(pos);
}

int QtPageDialog::Pos(int id) const {
    auto* slider = qobject_cast<QSlider*>(Control(id));
    return slider ? slider->value() : 0;
}

void QtPageDialog::ShowMessage(std::u16string_view text, std::u16string_view title) {
    QMessageBox box(QMessageBox::NoIcon, ToQString(title), ToQString(text), QMessageBox::Ok,
                    root_);
    // Runs a nested event loop, so the sink may receive messages before this returns.
    box.exec();
}

std::optional<std::u16string> QtPageDialog::OpenFile(std::u16string_view filterName,
                                                     std::u16string_view pattern) {
    QString filter = ToQString(filterName);
    // Qt reads the pattern from the parentheses: "Images" with "*.png" becomes "Images (*.png)". A
    // name already ending in ")" is used as it is and `pattern` is ignored.
    if (!filter.endsWith(')')) filter += " (" + ToQString(pattern) + ")";
    const QString name = QFileDialog::getOpenFileName(root_, QString(), QString(), filter);
    if (name.isEmpty()) return std::nullopt;
    return FromQString(name);
}

}  // namespace lumora
