// The filter's property pages through a page site fake, a dialog fake and a
// filter fake: what they show when opened, what they send the filter, and
// what they tell the user.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/module_state.h"
#include "pages/page_ids.h"
#include "pages/prismo_pages.h"

using namespace lumora::pages;

namespace {

// Ends with a slash because Path() joins file names to it directly. FakeFilter only logs the paths
// it is given and opens none of them.
const std::u16string kModuleDir = u"/opt/lumora/lib/";

// Tells Click() which ids belong to the effect page's single radio group. The ids lie in several
// separate ranges, so a new radio button has to be added here too; otherwise Click() would send
// its message without moving the check mark.
bool IsEffectPageRadio(int id) {
    return (id >= kNoEffect && id <= kLastEffect) || (id >= kFrame1 && id < kFrame1 + 4) ||
           (id >= kGif1 && id < kGif1 + 4) || (id >= kGif5 && id < kGif5 + 4) ||
           (id >= kFlash1 && id < kFlash1 + 4) || id == kFaceTracker || id == kFrameFile;
}

// Stands in for the real dialog by keeping widget state in plain containers. A page changes it
// through the PageDialog overrides, while a test plays the user with Click() and MoveTrackbar(),
// which update that state and then send the page the matching window message.
class FakeDialog : public PageDialog {
public:
    explicit FakeDialog(PageMessageSink* sink) : sink(sink) {}
    void* Widget() override { return this; }
    // The whole range is cleared first, so at most one button in it stays checked. A check id
    // outside the range, such as 0, leaves the group with nothing checked.
    void CheckRadioButton(int first, int last, int check) override {
        for (int id = first; id <= last; ++id) checked.erase(id);
        if (check >= first && check <= last) checked.insert(check);
    }
    bool IsChecked(int id) const override { return checked.count(id) != 0; }
    void SetChecked(int id, bool on) override {
        if (on) checked.insert(id); else checked.erase(id);
    }
    void Enable(int id, bool on) override { enabled[id] = on; }
    // A control counts as enabled until Enable() is called for it, so a test that finds one
    // disabled knows the page turned it off explicitly.
    bool IsEnabled(int id) const override {
        const auto it = enabled.find(id);
        return it == enabled.end() || it->second;
    }
    void SetText(int id, std::u16string_view t) override { text[id] = std::u16string(t); }
    std::u16string Text(int id) const override {
        const auto it = text.find(id);
        return it == text.end() ? std::u16string() : it->second;
    }
    void SetRange(int, int lo, int hi) override { range = {lo, hi}; }
    void SetPos(int, int p) override { pos = p; }
    int Pos(int) const override { return pos; }
    void ShowMessage(std::u16string_view t, std::u16string_view title) override {
        messages.emplace_back(t, title);
    }
    // Logs the request as name|pattern and answers at once with whatever the test put in chosen;
    // an empty optional acts as the user cancelling.
    std::optional<std::u16string> OpenFile(std::u16string_view name,
                                           std::u16string_view pattern) override {
        fileDialogs.emplace_back(std::u16string(name) + u"|" + std::u16string(pattern));
        return chosen;
    }

    // A user's click on a radio button, check box or button.
    void Click(int id, WORD notification = BN_CLICKED) {
        // The check state changes before the message goes out, as with automatic buttons in a real
        // dialog, so a handler that asks IsChecked() sees the new state. Other ids, such as
        // kBrowse or kFramePath, only send the message.
        if (id == kEnableZoom)
            SetChecked(id, !IsChecked(id));
        else if (IsEffectPageRadio(id))
            CheckRadioButton(kFirstRadio, kLastRadio, id);
        sink->ReceiveMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), notification), 0);
    }
    // Stores the position before sending the scroll message, so the page can read it through
    // Pos(). The control id travels in the LPARAM.
    void MoveTrackbar(int p) {
        pos = p;
        sink->ReceiveMessage(WM_VSCROLL, TB_THUMBTRACK, kZoomTrackbar);
    }

    PageMessageSink* sink;
    // Holds radio buttons and the zoom check box alike; an id is present exactly while its control
    // is checked.
    std::set<int> checked;
    std::map<int, bool> enabled;
    std::map<int, std::u16string> text;
    std::pair<int, int> range{0, 0};
    int pos = 0;
    std::vector<std::pair<std::u16string, std::u16string>> messages;
    std::vector<std::u16string> fileDialogs;
    std::optional<std::u16string> chosen;
};

// An effect filter that writes its state-changing calls to a text log, which tests compare as a
// whole to check both content and order. The getters and GetFirstFrame leave no entry, so a page
// may query the filter without disturbing the expected list.
class FakeFilter : public CUnknown, public IEffect {
public:
    FakeFilter() : CUnknown("fake filter", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IEffect) return GetInterface(static_cast<IEffect*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // The comma expression logs the call, stores the type and yields S_OK. The stored type is what
    // GetEffectType and IsZoomEnabled report afterwards.
    HRESULT SetEffectType(int t) override { return Log("SetEffectType " + std::to_string(t)), type = t, S_OK; }
    HRESULT GetEffectType(int* t) override { return *t = type, S_OK; }
    HRESULT GetFirstFrame(const WCHAR*, int, int, uint8_t*, int, int, int) override { return E_NOTIMPL; }
    HRESULT SetStaticFrame(const WCHAR* p, int x, int y) override { return Frame("SetStaticFrame", p, x, y); }
    HRESULT SetGifFrame(const WCHAR* p, int x, int y) override { return Frame("SetGifFrame", p, x, y); }
    HRESULT SetFlashFrame(const WCHAR* p, int x, int y) override { return Frame("SetFlashFrame", p, x, y); }
    HRESULT SetZoom(int percent) override { return Log("SetZoom " + std::to_string(percent)), S_OK; }
    // Type 53 is the zoom effect, so zoom is on or off purely according to the current type.
    HRESULT IsZoomEnabled(uint8_t* on) override { return *on = type == 53, S_OK; }
    HRESULT MoveZoomLeft() override { return Log("MoveZoomLeft"), S_OK; }
    HRESULT MoveZoomUp() override { return Log("MoveZoomUp"), S_OK; }
    HRESULT MoveZoomRight() override { return Log("MoveZoomRight"), S_OK; }
    HRESULT MoveZoomDown() override { return Log("MoveZoomDown"), S_OK; }
    HRESULT CenterZoom() override { return Log("CenterZoom"), S_OK; }

    void Log(std::string call) { calls.push_back(std::move(call)); }
    // Logs before deciding the result, so a failed load still shows up in calls. The log line
    // reads name, path, then x,y, as in "SetGifFrame /a.gif 0,0". The effect type is left as it
    // was.
    HRESULT Frame(const char* name, const WCHAR* path, int x, int y) {
        Log(std::string(name) + " " + WideToUtf8(path) + " " + std::to_string(x) + "," + std::to_string(y));
        return loadable ? S_OK : E_FAIL;
    }
    int type = 0;
    bool loadable = true;
    std::vector<std::string> calls;
};

// Records the flags of each status change in order, so tests can count how often a page reported
// itself changed.
class FakeSite : public CUnknown, public IPropertyPageSite {
public:
    FakeSite() : CUnknown("fake site", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IPropertyPageSite) return GetInterface(static_cast<IPropertyPageSite*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT OnStatusChange(DWORD flags) override { return statuses.push_back(flags), S_OK; }
    std::vector<DWORD> statuses;
};

// A page on its site and connected to the fake filter, its dialog open.
template <class Page>
struct Opened {
    explicit Opened(int effectType = 0, bool activate = true) {
        // The module directory is shared by the whole process and another test points it at a
        // missing folder, so it is set again for each page to keep tests independent of their
        // order.
        lumora::prismo::SetModuleDirectory(kModuleDir);
        filter = ComPtr<FakeFilter>(new FakeFilter);
        filter->type = effectType;
        site = ComPtr<FakeSite>(new FakeSite);
        // The factory lambda hands the page a FakeDialog and keeps a raw pointer to it for the
        // test. It captures this, so an Opened object must stay where it was built.
        auto* made = new Page(nullptr, nullptr,
                              [this](int, PageMessageSink* sink, void*, std::unique_ptr<PageDialog>* out) {
                                  auto d = std::make_unique<FakeDialog>(sink);
                                  dialog = d.get();
                                  *out = std::move(d);
                                  return S_OK;
                              });
        page = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(made));
        self = made;
        // Site and filter are attached before activation, so the page already has a filter to ask
        // for the current effect when its dialog opens.
        EXPECT_EQ(page->SetPageSite(site.Get()), S_OK);
        IUnknown* objects[] = {static_cast<IEffect*>(filter.Get())};
        EXPECT_EQ(page->SetObjects(1, objects), S_OK);
        void* widget = nullptr;
        if (activate) {
            EXPECT_EQ(page->Activate(nullptr, &widget), S_OK);
        }
        // Drops anything logged during set-up, so a test's expected list starts with its own first
        // action.
        filter->calls.clear();
    }
    // Undoes the set-up in reverse: dialog, filter, then site. Results are ignored because a test
    // may already have disconnected the filter itself.
    ~Opened() {
        page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
    }
    ComPtr<FakeFilter> filter;
    ComPtr<FakeSite> site;
    ComPtr<IPropertyPage> page;
    // Same object as page, seen as its concrete class for calls such as SelectedMode(). It holds
    // no reference of its own and is valid only while page is.
    Page* self = nullptr;
    FakeDialog* dialog = nullptr;
};
using EffectPage = Opened<CPrismoProperties>;
using ZoomPage = Opened<CZoomProperties>;

// Builds the expected full path in UTF-8, the form in which FakeFilter::Frame logs it.
std::string Path(const char16_t* file) { return WideToUtf8(kModuleDir + file); }

TEST(EffectPage, OpensOnTheButtonOfTheCurrentEffectOnly) {
    // The last chosen file outlives any single page, so setting it beforehand shows that a newly
    // opened page fills its path box from it.
    SetLastChosenFrameFile(u"/home/me/last.bmp");
    const struct { int type; int button; } cases[] = {
        {0, kNoEffect}, {1, 1003}, {12, 1014}, {20, kLastEffect},
        // The face tracker, the overlays and the zoom check nothing.
        {21, 0}, {50, 0}, {51, 0}, {52, 0}, {53, 0}, {-1, 0}, {30, 0}};
    for (const auto& c : cases) {
        EffectPage p(c.type);
        // The mode is kept even when no button stands for it: types such as 53, 30 or -1 check
        // nothing yet are still reported unchanged.
        EXPECT_EQ(p.self->SelectedMode(), c.type);
        if (c.button)
            EXPECT_EQ(p.dialog->checked, std::set<int>{c.button}) << c.type;
        else
            EXPECT_TRUE(p.dialog->checked.empty()) << c.type;
        EXPECT_FALSE(p.dialog->IsEnabled(kBrowse));
        EXPECT_EQ(p.dialog->Text(kFramePath), u"/home/me/last.bmp");
        EXPECT_EQ(p.page->IsPageDirty(), S_FALSE);
    }
}

TEST(EffectPage, AppliesTheChosenButton) {
    const struct { int button; std::string call; } cases[] = {
        {1014, "SetEffectType 12"},
        {kNoEffect, "SetEffectType 0"},
        {kLastEffect, "SetEffectType 20"},
        {kFaceTracker, "SetEffectType 21"},
        {kFrame1, "SetStaticFrame " + Path(u"Frames/Frame1.bmp") + " 0,0"},
        {kFrame1 + 3, "SetStaticFrame " + Path(u"Frames/Frame4.bmp") + " 0,0"},
        {kGif1, "SetGifFrame " + Path(u"Frames/5.gif") + " 0,0"},
        {kGif1 + 2, "SetGifFrame " + Path(u"Frames/lumo01.GIF") + " 0,0"},
        {kGif5 + 3, "SetGifFrame " + Path(u"Frames/gif/1/1137201433.78.gif") + " 0,0"},
        {kFlash1 + 3, "SetFlashFrame " + Path(u"Frames/flash/flash4.swf") + " 0,0"},
    };
    // Each case gets a fresh page, so one button's click and call cannot leak into the next. For
    // the plain effects the type is the id less 1002: button 1014 gives 1014 - 1002 = 12.
    for (const auto& c : cases) {
        EffectPage p;
        p.dialog->Click(c.button);
        EXPECT_EQ(p.page->IsPageDirty(), S_OK);
        EXPECT_EQ(p.site->statuses, std::vector<DWORD>{PROPPAGESTATUS_DIRTY});
        EXPECT_TRUE(p.filter->calls.empty()) << "nothing changes before Apply";
        EXPECT_EQ(p.page->Apply(), S_OK);
        // Comparing the full list also proves that Apply sends one call and no more.
        EXPECT_EQ(p.filter->calls, std::vector<std::string>{c.call});
        EXPECT_EQ(p.page->IsPageDirty(), S_FALSE);
        EXPECT_TRUE(p.dialog->messages.empty());
    }
}

TEST(EffectPage, BrowseIsOnExactlyWhileFrameFileIsChecked) {
    EffectPage p;
    p.dialog->Click(kFrameFile);
    EXPECT_TRUE(p.dialog->IsEnabled(kBrowse));
    // A text edit in the path box reaches the page as a change but picks no other radio button, so
    // Browse has to stay on.
    p.dialog->Click(kFramePath, EN_CHANGE);
    EXPECT_TRUE(p.dialog->IsEnabled(kBrowse));
    p.dialog->Click(kGif1);
    EXPECT_FALSE(p.dialog->IsEnabled(kBrowse));
    // One report for each of the three messages: the page tells its site again even though it is
    // already dirty.
    EXPECT_EQ(p.site->statuses.size(), 3u);
}

TEST(EffectPage, CustomFrameMessages) {
    // Applies a custom frame with the given path and returns the messages shown. They are copied
    // out before the page and its dialog go away.
    const auto load = [](bool loadable, std::u16string text) {
        EffectPage p;
        p.filter->loadable = loadable;
        p.dialog->Click(kFrameFile);
        // Written straight into the fake without a change message, so the page must read the box
        // when Apply runs.
        p.dialog->text[kFramePath] = std::move(text);
        // Apply succeeds even when the filter refuses the file; the user learns of the failure
        // only through the message box.
        EXPECT_EQ(p.page->Apply(), S_OK);
        EXPECT_EQ(p.filter->calls.size(), 1u);
        return p.dialog->messages;
    };
    using Messages = std::vector<std::pair<std::u16string, std::u16string>>;
    // An empty path does not stop the load. The page warns about it, calls the filter anyway, and
    // the refusal adds the second message.
    EXPECT_EQ(load(false, u""), (Messages{{u"The file path can not be null", u"Load Frame"},
                                          {u"The format does not support", u"Load Frame"}}));
    EXPECT_EQ(load(false, u"/tmp/not-a-bitmap.bmp"),
              (Messages{{u"The format does not support", u"Load Frame"}}));
    EXPECT_EQ(load(true, u"/tmp/frame.bmp"), Messages{});
}

TEST(EffectPage, TheChosenFileIsKeptWholeHoweverLong) {
    // Grows 8 characters by 5 at a time to 703, then adds 9 for a total of 712, well beyond the
    // classic MAX_PATH of 260, so a fixed buffer of that size would cut it.
    std::u16string longName = u"/frames/";
    while (longName.size() < 700) longName += u"deep/";
    longName += u"frame.bmp";
    {
        EffectPage p;
        p.dialog->Click(kFrameFile);
        p.dialog->chosen = longName;
        p.dialog->Click(kBrowse, EN_CHANGE);  // not a click: no file dialog
        EXPECT_TRUE(p.dialog->fileDialogs.empty());
        p.dialog->Click(kBrowse);
        EXPECT_EQ(p.dialog->fileDialogs, std::vector<std::u16string>{u"bitmap file(*.bmp)|*.bmp"});
        EXPECT_EQ(p.dialog->Text(kFramePath), longName);
        EXPECT_EQ(LastChosenFrameFile(), longName);
        EXPECT_EQ(p.page->Apply(), S_OK);
        EXPECT_EQ(p.filter->calls,
                  std::vector<std::string>{"SetStaticFrame " + WideToUtf8(longName) + " 0,0"});
        p.dialog->chosen.reset();  // cancelled: nothing changes
        p.dialog->Click(kBrowse);
        EXPECT_EQ(LastChosenFrameFile(), longName);
    }
    // The first page is closed by now, so the path can only have come from the shared last chosen
    // file.
    EffectPage next;
    EXPECT_EQ(next.dialog->Text(kFramePath), longName);
}

TEST(EffectPage, ConnectsOnlyToAnEffectFilter) {
    CPrismoProperties page(nullptr, nullptr);
    EXPECT_EQ(page.OnConnect(nullptr), E_POINTER);
    auto site = ComPtr<FakeSite>(new FakeSite);
    // The site is a valid COM object without IEffect, so the refusal comes from the interface
    // query. The failed connect leaves nothing attached, which is why the disconnect that follows
    // is unexpected.
    EXPECT_EQ(page.OnConnect(static_cast<IPropertyPageSite*>(site.Get())), E_NOINTERFACE);
    EXPECT_EQ(page.OnDisconnect(), E_UNEXPECTED);
    CZoomProperties zoom(nullptr, nullptr);
    EXPECT_EQ(zoom.OnConnect(nullptr), E_POINTER);
    EXPECT_EQ(zoom.OnDisconnect(), E_UNEXPECTED);
}

TEST(EffectPage, ADisconnectedPageNeverCallsItsFilter) {
    EffectPage p;
    p.dialog->Click(1014);
    EXPECT_EQ(p.page->SetObjects(0, nullptr), S_OK);
    // AddRef returns the new count, so subtracting one gives the count before it; the Release
    // below restores it. The one reference left is the fixture's own.
    const ULONG refs = p.filter->AddRef() - 1;
    p.filter->Release();
    EXPECT_EQ(refs, 1u) << "the page let go of the filter";
    // The click still reaches the open page, but with no filter connected Apply must fail instead
    // of using the old pointer.
    p.dialog->Click(1015);
    EXPECT_EQ(p.page->Apply(), E_UNEXPECTED);
    EXPECT_TRUE(p.filter->calls.empty());
}

TEST(ZoomPage, OpensAtTheHundredPercentEndAndTheFirstMoveSetsTheZoom) {
    for (const int type : {0, 53}) {
        ZoomPage p(type);
        EXPECT_EQ(p.dialog->range, std::make_pair(100, 300));
        // The trackbar runs backwards: zoom is 400 less the position. Position 300 means 100
        // percent, 250 gives 150 and 100 gives 300.
        EXPECT_EQ(p.dialog->pos, 300);
        EXPECT_TRUE(p.filter->calls.empty()) << "opening changes no zoom";
        EXPECT_EQ(p.dialog->IsChecked(kEnableZoom), type == 53);
        // Relies on the zoom control ids being consecutive from kZoomUp to kZoomTrackbar.
        for (int control = kZoomUp; control <= kZoomTrackbar; ++control)
            EXPECT_EQ(p.dialog->IsEnabled(control), type == 53) << control;
        p.dialog->MoveTrackbar(250);
        p.dialog->MoveTrackbar(100);
        EXPECT_EQ(p.filter->calls, (std::vector<std::string>{"SetZoom 150", "SetZoom 300"}));
    }
}

TEST(ZoomPage, ButtonsDriveTheZoomAtOnce) {
    ZoomPage p(0);
    p.dialog->Click(kEnableZoom);
    for (int control = kZoomUp; control <= kZoomTrackbar; ++control)
        EXPECT_TRUE(p.dialog->IsEnabled(control));
    for (const int control : {kZoomUp, kZoomDown, kZoomLeft, kZoomRight, kZoomCenter})
        p.dialog->Click(control);
    // The second click clears the check box, which sets the effect type back to 0 and disables the
    // controls again.
    p.dialog->Click(kEnableZoom);
    EXPECT_FALSE(p.dialog->IsEnabled(kZoomTrackbar));
    EXPECT_EQ(p.filter->calls,
              (std::vector<std::string>{"SetEffectType 53", "MoveZoomUp", "MoveZoomDown",
                                        "MoveZoomLeft", "MoveZoomRight", "CenterZoom",
                                        "SetEffectType 0"}));
    EXPECT_EQ(p.page->IsPageDirty(), S_FALSE) << "nothing is left to apply";
    EXPECT_EQ(p.page->SetObjects(0, nullptr), S_OK);
    p.dialog->Click(kZoomUp);
    p.dialog->MoveTrackbar(200);
    // Still the seven calls from before the disconnect: two effect changes and five moves. The
    // fake delivers messages even to disabled controls, so the page itself has to ignore them.
    EXPECT_EQ(p.filter->calls.size(), 7u);
}

TEST(PropertyPage, InfoAndLifecycle) {
    for (const bool effect : {true, false}) {
        ComPtr<IPropertyPage> page(effect ? static_cast<IPropertyPage*>(new CPrismoProperties(nullptr, nullptr))
                                          : static_cast<IPropertyPage*>(new CZoomProperties(nullptr, nullptr)));
        PROPPAGEINFO info;
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_EQ(std::u16string(info.pszTitle), effect ? u"Effect" : u"Zoom");
        // The title was allocated for the caller, who must free it; the comparison above works on
        // a copy.
        CoTaskMemFree(info.pszTitle);
        // DialogId() and TitleId() are not part of IPropertyPage, so the base class is needed to
        // reach them.
        auto* base = dynamic_cast<CBasePropertyPage*>(page.Get());
        EXPECT_EQ(base->DialogId(), effect ? kEffectDialog : kZoomDialog);
        EXPECT_EQ(base->TitleId(), effect ? kEffectTitle : kZoomTitle);
        EXPECT_EQ(page->Apply(), E_UNEXPECTED) << "no object, no site";
        EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
        EXPECT_EQ(page->SetPageSite(nullptr), E_UNEXPECTED);
    }
}

TEST(PropertyPage, LayoutModuleThatIsMissingFailsActivation) {
    lumora::prismo::SetModuleDirectory(u"/nonexistent/");
    ComPtr<IPropertyPage> page(static_cast<IPropertyPage*>(new CZoomProperties(nullptr, nullptr)));
    // Starts out non-null by pointing at itself, so the last check proves that a failed Activate
    // clears the output.
    void* widget = &widget;
    EXPECT_EQ(page->Activate(nullptr, &widget), CO_E_DLLNOTFOUND);
    EXPECT_EQ(widget, nullptr);
}

}  // namespace
