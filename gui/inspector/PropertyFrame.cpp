/*
 * Hosts the COM property pages of one object as tabs of a dialog. The constructor asks the object
 * for its page classes and takes each page through creation, site, object and activation; a page
 * that fails one of these is left out. Pages report changes to Site, which passes them to the
 * frame, and UpdateApply then enables Apply if a page is dirty. Ok and Apply write the changes
 * through ApplyAll. ClosePages undoes the set-up, from the destructor or earlier from ObjectGone.
 */
#include "PropertyFrame.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace inspector {

// The pages' site: forwards status changes to the frame while it lives.
class CPropertyFrame::Site final : public CUnknown, public IPropertyPageSite {
public:
    explicit Site(CPropertyFrame* frame) : CUnknown("property frame site", nullptr), frame_(frame) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPropertyPageSite)
            return GetInterface(static_cast<IPropertyPageSite*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT OnStatusChange(DWORD flags) override {
        if (frame_) frame_->OnPageStatus(flags);
        return S_OK;
    }
    // A page may keep a reference to the site after the frame is gone; its status calls then find
    // null and do nothing.
    void Detach() { frame_ = nullptr; }

private:
    CPropertyFrame* frame_;
};

CPropertyFrame::CPropertyFrame(IUnknown* object, const QString& caption, QWidget* parent)
    : QDialog(parent), object_(object) {
    setWindowTitle(caption + " Properties");
    setAttribute(Qt::WA_DeleteOnClose);
    tabs_ = new QTabWidget(this);
    notice_ = new QLabel(this);
    notice_->setWordWrap(true);
    notice_->hide();
    buttons_ = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(notice_);
    layout->addWidget(tabs_, 1);
    layout->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { ApplyAll(); });

    // Made after buttons_: a page may report a status change while it is being set up, and that
    // reaches UpdateApply, which uses buttons_.
    auto* site = new Site(this);
    site_ = static_cast<IPropertyPageSite*>(site);

    ComPtr<ISpecifyPropertyPages> pageList;
    CAUUID ids;
    if (object && SUCCEEDED(object->QueryInterface(IID_ISpecifyPropertyPages, pageList.PutVoid())) &&
        SUCCEEDED(pageList->GetPages(&ids))) {
        for (ULONG i = 0; i < ids.cElems; ++i) {
            Page p;
            if (FAILED(CoCreateInstance(ids.pElems[i], nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IPropertyPage, p.page.PutVoid())))
                continue;
            IUnknown* objects[] = {object};
            if (FAILED(p.page->SetPageSite(site_.Get()))) continue;
            if (FAILED(p.page->SetObjects(1, objects)) ||
                FAILED(p.page->Activate(tabs_, reinterpret_cast<void**>(&p.widget))) || !p.widget) {
                // Takes back what was set, since a page dropped here never reaches ClosePages.
                p.page->SetObjects(0, nullptr);
                p.page->SetPageSite(nullptr);
                continue;
            }
            PROPPAGEINFO info;
            // Counts skipped pages too: if the second of three fails, an untitled third is still
            // "Page 3".
            QString title = QString("Page %1").arg(i + 1);
            if (SUCCEEDED(p.page->GetPageInfo(&info)) && info.pszTitle) {
                title = QString::fromUtf16(info.pszTitle);
                CoTaskMemFree(info.pszTitle);
            }
            tabs_->addTab(p.widget, title);
            pages_.push_back(std::move(p));
        }
        CoTaskMemFree(ids.pElems);
    }
    if (pages_.empty()) {
        notice_->setText("This filter has no property page that can be shown.");
        notice_->show();
    }
    UpdateApply();
}

CPropertyFrame::~CPropertyFrame() {
    // The pages must go while tabs_ still exists, as the base class destroys the child widgets
    // afterwards. After ObjectGone has closed them this does nothing.
    ClosePages();
    static_cast<Site*>(site_.Get())->Detach();
}

void CPropertyFrame::ClosePages() {
    for (Page& p : pages_) {
        // The tab is removed first, while the widget still exists; object and site are withdrawn
        // after deactivation.
        const int index = tabs_->indexOf(p.widget);
        if (index >= 0) tabs_->removeTab(index);
        p.page->Deactivate();  // destroys the widget
        p.page->SetObjects(0, nullptr);
        p.page->SetPageSite(nullptr);
    }
    pages_.clear();
}

bool CPropertyFrame::ApplyAll() {
    bool ok = true;
    // S_OK means dirty, S_FALSE clean. A page that fails does not keep the later ones from being
    // applied.
    for (Page& p : pages_)
        if (p.page->IsPageDirty() == S_OK && FAILED(p.page->Apply())) ok = false;
    UpdateApply();
    return ok;
}

void CPropertyFrame::ObjectGone() {
    if (gone_) return;
    // A page may be inside its own message box or file dialog; closing it
    // then would pull its dialog out from under it. The page still holds the
    // object, so it is safe to wait for the next refresh.
    if (QApplication::activeModalWidget()) return;
    gone_ = true;
    ClosePages();
    // The pages have been closed by now; this drops the frame's own hold on the filter.
    object_ = nullptr;
    notice_->setText("The filter has left the filter graph (the graph was rebuilt), so its "
                     "property pages were closed. Open them again from the graph inspector.");
    notice_->show();
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(false);
    buttons_->button(QDialogButtonBox::Cancel)->setText("Close");
    UpdateApply();
}

void CPropertyFrame::OnPageStatus(DWORD /*flags*/) { UpdateApply(); }

void CPropertyFrame::UpdateApply() {
    bool dirty = false;
    for (Page& p : pages_) dirty |= p.page->IsPageDirty() == S_OK;
    buttons_->button(QDialogButtonBox::Apply)->setEnabled(dirty);
}

void CPropertyFrame::done(int result) {
    // Ok, Cancel and the title bar's close button all end here; only Ok applies the changes.
    if (result == QDialog::Accepted) ApplyAll();
    QDialog::done(result);
}

}  // namespace inspector
