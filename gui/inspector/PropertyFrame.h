// The frame that shows an object's property pages (ISpecifyPropertyPages):
// one tab per page, with OK, Cancel and Apply. Apply is enabled while a page
// has changes. When the object goes away (its graph was rebuilt), the pages
// are disconnected and closed and the frame says so.
#pragma once

#include <QDialog>
#include <vector>

#include "platform/proppage.h"

class QDialogButtonBox;
class QLabel;
class QTabWidget;

namespace inspector {

class CPropertyFrame : public QDialog {
    Q_OBJECT

public:
    // `object` is what the pages are connected to; `caption` names it.
    CPropertyFrame(IUnknown* object, const QString& caption, QWidget* parent);
    ~CPropertyFrame() override;

    IUnknown* Object() const { return object_.Get(); }
    int PageCount() const { return static_cast<int>(pages_.size()); }
    QTabWidget* Tabs() const { return tabs_; }
    // Applies every page; true when all succeeded.
    bool ApplyAll();
    // The object left: disconnect every page and tell the user. Put off while
    // a modal window (a page's message box or file dialog) is open.
    void ObjectGone();
    bool IsObjectGone() const { return gone_; }

    // Called by the page site.
    void OnPageStatus(DWORD flags);

protected:
    void done(int result) override;

private:
    class Site;
    struct Page {
        ComPtr<IPropertyPage> page;
        QWidget* widget = nullptr;
    };
    void ClosePages();
    void UpdateApply();

    ComPtr<IUnknown> object_;
    ComPtr<IPropertyPageSite> site_;
    std::vector<Page> pages_;
    QTabWidget* tabs_;
    QLabel* notice_;
    QDialogButtonBox* buttons_;
    bool gone_ = false;
};

}  // namespace inspector
