// The filter graph manager: membership, connection (direct and through
// registered converters), state changes in graph order, the clock and the
// event queue.
//
// Threads and locks: every IFilterGraph, IGraphBuilder, IMediaControl and
// IMediaFilter call runs on the caller's thread under the graph lock
// (m_lock), which is held while filters change state. Notify (from any
// filter, any thread) and the event calls take only the event lock, a leaf
// lock, so a streaming thread that posts an event never waits for a state
// change in progress.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/base/allocator.h"
#include "platform/base/refclock.h"
#include "platform/base/wxutil.h"
#include "platform/dshow.h"
#include "platform/objbase.h"
#include "platform/threads.h"

namespace {

// Converters inserted one behind the other by one Connect call, at most.
constexpr int kMaxConverterChain = 3;
// Events beyond this are dropped (their parameters freed): a flood of
// errors must not eat memory.
constexpr size_t kMaxQueuedEvents = 1024;

// One object may hand out different pointers for different interfaces, so unequal pointers prove
// nothing. COM guarantees a stable pointer only for IID_IUnknown, and that is what gets compared.
// Null matches only null.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    ComPtr<IUnknown> ua, ub;
    a->QueryInterface(IID_IUnknown, ua.PutVoid());
    b->QueryInterface(IID_IUnknown, ub.PutVoid());
    return ua && ua == ub;
}

// Collects the pins into a vector of owned references, so callers can connect and disconnect while
// looping even if the filter's set of pins changes meanwhile.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(&e)) || !e) return pins;
    // A filter that changes its pins during the walk answers VFW_E_ENUM_OUT_OF_SYNC; the partial
    // list is then thrown away and the walk restarted, up to three tries in all. Any other end of
    // the walk keeps what was collected.
    for (int attempt = 0; attempt < 3; ++attempt) {
        pins.clear();
        e->Reset();
        HRESULT hr;
        for (;;) {
            IPin* pin = nullptr;
            ULONG got = 0;
            hr = e->Next(1, &pin, &got);
            if (hr != S_OK || got != 1) break;
            // Next hands over a counted reference; Attach takes it without adding another.
            pins.push_back(ComPtr<IPin>::Attach(pin));
        }
        if (hr != VFW_E_ENUM_OUT_OF_SYNC) break;
    }
    return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
    // The starting value decides the answer when the query fails without writing: such a pin
    // counts as an input.
    PIN_DIRECTION dir = PINDIR_INPUT;
    pin->QueryDirection(&dir);
    return dir;
}

ComPtr<IPin> PeerOf(IPin* pin) {
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(&peer))) return nullptr;
    return peer;
}

ComPtr<IBaseFilter> FilterOf(IPin* pin) {
    PIN_INFO info;
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    // QueryPinInfo returns the owning filter with a reference added, which Attach takes over.
    // Ignoring info.pFilter would leak the filter on each call.
    return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

CLSID ClassOf(IBaseFilter* filter) {
    CLSID clsid{};
    // Callers pass the result of FilterOf straight in, and that can be null.
    if (filter) filter->GetClassID(&clsid);
    return clsid;
}

struct TypePair {
    GUID major, minor;
};

// An empty result means that the pin named no types, not that it accepts none; MayConvert treats
// it as a wildcard.
std::vector<TypePair> ProposedTypes(IPin* pin) {
    std::vector<TypePair> types;
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(pin->EnumMediaTypes(&e)) || !e) return types;
    for (;;) {
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG got = 0;
        if (e->Next(1, &mt, &got) != S_OK || got != 1 || !mt) break;
        types.push_back({mt->majortype, mt->subtype});
        // Each structure from the enumerator belongs to the caller, format block included. Only
        // the two GUIDs are kept, so it can be freed at once.
        DeleteMediaType(mt);
    }
    return types;
}

// Whether the registration says a filter could sit behind a pin that
// proposes `types` and pass something on.
bool MayConvert(const lumora::registry::FilterEntry& entry, const std::vector<TypePair>& types) {
    // A registration without pin details rules nothing out, so the filter stays a candidate and
    // the real connection attempt decides.
    if (entry.pins.empty()) return true;
    bool hasOutput = false, accepts = false;
    for (const auto& pin : entry.pins) {
        if (pin.output) {
            hasOutput = true;
            continue;
        }
        // An empty type list on either side means unknown, which must not exclude the filter.
        // Otherwise one registered type has to match one offered type, where GUID_NULL in the
        // registration matches anything: a pin registered as (video, GUID_NULL) accepts an offered
        // (video, X) for every X.
        if (pin.types.empty() || types.empty()) accepts = true;
        for (const auto& t : pin.types)
            for (const auto& offered : types)
                if ((t.major == GUID_NULL || t.major == offered.major) &&
                    (t.minor == GUID_NULL || t.minor == offered.minor))
                    accepts = true;
    }
    // The output requirement screens out pure renderers, which could take the data but never pass
    // it on to the target pin.
    return hasOutput && accepts;
}

// Walks a private copy of the filter list, so adding or removing filters does not disturb an
// enumeration under way, and the copied references keep removed filters alive until the enumerator
// goes. The count starts at 1, which is the reference handed to whoever created it.
class CEnumFilters final : public IEnumFilters {
  public:
    explicit CEnumFilters(std::vector<ComPtr<IBaseFilter>> filters, size_t position = 0)
        : m_filters(std::move(filters)), m_position(position) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumFilters) {
            AddRef();
            *ppv = static_cast<IEnumFilters*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRef; }
    ULONG Release() override {
        // Keep the new count in a local: after the delete, m_cRef no longer exists.
        const ULONG left = --m_cRef;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        if (!filters) return E_POINTER;
        // Without fetched, a caller asking for several could not tell how many it got; for a
        // single item the return code says enough.
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG got = 0;
        while (got < count && m_position < m_filters.size()) {
            // Each pointer handed out carries its own reference, which the caller must release.
            IBaseFilter* f = m_filters[m_position++].Get();
            f->AddRef();
            filters[got++] = f;
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // The step is clamped so that m_position never passes the end, which Next and this
        // subtraction rely on. With 5 filters at position 3, Skip(4) finds 2 left, moves to 5 and
        // returns S_FALSE.
        const size_t left = m_filters.size() - m_position;
        m_position += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }
    // The copy starts at the current position, not at the beginning, and moves independently from
    // then on.
    HRESULT Clone(IEnumFilters** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) CEnumFilters(m_filters, m_position);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::atomic<ULONG> m_cRef{1};
    std::vector<ComPtr<IBaseFilter>> m_filters;  // a snapshot: the graph may change
    size_t m_position;
};

// Owns the filters and drives them as one unit. The connections themselves live in the pins, so
// the graph keeps no edge list and asks the pins afresh whenever it needs an order. Connecting,
// removing filters and changing the clock require State_Stopped; Run passes through the paused
// state on its way from stopped.
class FilterGraph final : public CUnknown,
                          public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEventEx,
                          public IMediaEventSink,
                          public IMediaFilter {
  public:
    FilterGraph() : CUnknown("filter graph", nullptr) {}
    ~FilterGraph() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT EnumFilters(IEnumFilters** filters) override;
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT SetDefaultSyncSource() override;
    // IGraphBuilder
    HRESULT Connect(IPin* out, IPin* in) override;
    HRESULT Render(IPin*) override { return E_NOTIMPL; }
    HRESULT RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** filter) override {
        // Clear the result even on refusal, so that a caller never sees an uninitialised pointer.
        if (filter) *filter = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
    HRESULT Abort() override { return S_OK; }
    HRESULT ShouldOperationContinue() override { return S_OK; }
    // IMediaControl (Stop and Pause serve IMediaFilter too)
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG msTimeout, OAFilterState* state) override;
    HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(BSTR, IUnknown** filter) override {
        if (filter) *filter = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_FilterCollection(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_RegFilterCollection(IUnknown**) override { return E_NOTIMPL; }
    HRESULT StopWhenReady() override { return Stop(); }
    // IMediaEvent, IMediaEventEx
    HRESULT GetEventHandle(OAEVENT* event) override;
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) override;
    HRESULT WaitForCompletion(LONG msTimeout, LONG* code) override;
    HRESULT CancelDefaultHandling(LONG code) override;
    HRESULT RestoreDefaultHandling(LONG code) override;
    HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    HRESULT SetNotifyWindow(OAHWND window, LONG, LONG_PTR) override {
        return window == 0 ? S_OK : E_NOTIMPL;
    }
    HRESULT SetNotifyFlags(LONG flags) override;
    HRESULT GetNotifyFlags(LONG* flags) override;
    // IMediaEventSink
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    // IMediaFilter
    HRESULT GetClassID(CLSID* clsid) override;
    // The start time passed in is ignored: Run() works out its own from the clock and the paused
    // stream time.
    HRESULT Run(REFERENCE_TIME) override { return Run(); }
    HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;

  private:
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::u16string name;
    };
    // For EC_DEVICE_LOST, param1 is an object pointer on which a queued event holds a reference.
    // Whoever takes the event out of the queue takes over that reference.
    struct Event {
        LONG code;
        LONG_PTR param1, param2;
    };

    // The result points into m_filters and is valid only until an entry is added or erased.
    Entry* Find(IBaseFilter* filter);
    bool Contains(IPin* pin);
    std::u16string UniqueName(std::u16string base, bool* renamed);
    HRESULT CheckPair(IPin* out, IPin* in);
    HRESULT DisconnectPair(IPin* pin);
    void DisconnectFilter(IBaseFilter* filter);
    HRESULT ConnectThroughConverters(IPin* out, IPin* in, int depth, std::set<CLSID>* chain,
                                     bool* tried);
    // Filters upstream first (sources, then what they feed).
    std::vector<IBaseFilter*> UpstreamOrder();
    void DistributeClock();
    HRESULT PauseFromStopped();
    HRESULT StopAll();
    REFERENCE_TIME Now();
    void DropEventParams(const Event& e);

    CCritSec m_lock;
    std::vector<Entry> m_filters;  // in the order they were added
    FILTER_STATE m_state = State_Stopped;
    ComPtr<IReferenceClock> m_clock;
    bool m_clockChosen = false;  // SetSyncSource was called (null: run unpaced)
    // The clock reading at which stream time is zero; stream time while running is Now() minus
    // this.
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_streamTimeAtPause = 0;

    std::mutex m_eventLock;
    std::condition_variable m_eventArrived;
    std::deque<Event> m_events;
    // Manual reset: it stays signalled for as long as m_events holds anything, and GetEvent resets
    // it on taking the last event.
    CAMEvent m_eventHandle{true};
    LONG m_notifyFlags = 0;
    // Codes the application wants to see unprocessed; Notify looks here before merging
    // EC_COMPLETE.
    std::set<LONG> m_noDefault;
    size_t m_renderers = 0;          // expected EC_COMPLETE senders this run
    std::set<LONG_PTR> m_completed;  // those that sent it
    bool m_completeSent = false;
};

FilterGraph::~FilterGraph() {
    CAutoLock lock(&m_lock);
    // Filters are stopped first, then all disconnected, and only then detached, so that no filter
    // loses its graph or clock while it or a neighbour may still be streaming.
    StopAll();
    for (Entry& e : m_filters) DisconnectFilter(e.filter.Get());
    for (Entry& e : m_filters) {
        // After this no streaming thread can post to us any more.
        e.filter->JoinFilterGraph(nullptr, nullptr);
        e.filter->SetSyncSource(nullptr);
    }
    m_filters.clear();
    std::lock_guard events(m_eventLock);
    // Events nobody fetched may still hold references, which are released here.
    for (const Event& e : m_events) DropEventParams(e);
    m_events.clear();
}

HRESULT FilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // Several bases derive from IUnknown, so each request must be cast through one particular
    // base. IFilterGraph is served by the IGraphBuilder part, which extends it.
    if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
        return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
        return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    // IPersist has no base of its own here; it is reached through IMediaFilter, which derives from
    // it.
    if (riid == IID_IMediaFilter || riid == IPersist::kIID)
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// --- membership -------------------------------------------------------------

FilterGraph::Entry* FilterGraph::Find(IBaseFilter* filter) {
    // Comparing pointers first settles the usual case cheaply; the second pass makes two
    // QueryInterface calls per entry to catch the same filter under another pointer.
    for (Entry& e : m_filters)
        if (e.filter.Get() == filter) return &e;
    for (Entry& e : m_filters)
        if (SameObject(e.filter.Get(), filter)) return &e;
    return nullptr;
}

bool FilterGraph::Contains(IPin* pin) {
    ComPtr<IBaseFilter> owner = FilterOf(pin);
    return owner && Find(owner.Get());
}

std::u16string FilterGraph::UniqueName(std::u16string base, bool* renamed) {
    *renamed = false;
    auto taken = [&](const std::u16string& n) {
        return std::any_of(m_filters.begin(), m_filters.end(),
                           [&](const Entry& e) { return e.name == n; });
    };
    // Leaves room for the terminating null within MAX_FILTER_NAME.
    if (base.size() > MAX_FILTER_NAME - 1) base.resize(MAX_FILTER_NAME - 1);
    if (!base.empty() && !taken(base)) return base;
    *renamed = true;
    // An empty name gets the stem "Filter" and always a number, and it counts as renamed.
    std::u16string stem = base.empty() ? std::u16string(u"Filter") : base;
    // The suffix takes five characters, a space and four digits, and the terminator one more,
    // hence 6. Without this cut a long name would outgrow the limit once numbered.
    if (stem.size() > MAX_FILTER_NAME - 6) stem.resize(MAX_FILTER_NAME - 6);
    for (int i = 1; i <= 9999; ++i) {
        char digits[16];  // room for any int, though i stays below 10000
        // A second filter called "Tee" becomes "Tee 0001", and a third "Tee 0002".
        std::snprintf(digits, sizeof digits, " %04d", i);
        std::u16string candidate = stem;
        for (const char* c = digits; *c; ++c) candidate.push_back(static_cast<char16_t>(*c));
        if (!taken(candidate)) return candidate;
    }
    // An empty string reports that every number is taken; AddFilter turns it into E_FAIL.
    return {};
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
    if (!filter) return E_POINTER;
    CAutoLock lock(&m_lock);
    // A filter can be in the graph once only; listed twice, it would get every state change twice.
    if (Find(filter)) return E_INVALIDARG;
    bool renamed = false;
    std::u16string unique = UniqueName(name ? std::u16string(name) : std::u16string(), &renamed);
    if (unique.empty()) return E_FAIL;  // ten thousand filters of one name
    // Join before listing: a filter that refuses leaves m_filters unchanged, so there is nothing
    // to undo.
    HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph*>(this), unique.c_str());
    if (FAILED(hr)) return hr;
    m_filters.push_back(Entry{ComPtr<IBaseFilter>(filter), unique});
    // In any other state the clock is not handed over here; the next start from stopped gives it
    // to all filters through DistributeClock.
    if (m_clock && m_state == State_Stopped) filter->SetSyncSource(m_clock.Get());
    return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (!filter) return E_POINTER;
    CAutoLock lock(&m_lock);
    Entry* entry = Find(filter);
    if (!entry) return VFW_E_NOT_FOUND;
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    // Erasing the entry drops the graph's reference, and this one keeps the filter alive until the
    // function ends.
    ComPtr<IBaseFilter> keep = entry->filter;
    DisconnectFilter(keep.Get());
    keep->JoinFilterGraph(nullptr, nullptr);
    keep->SetSyncSource(nullptr);
    // Find returned a pointer into the vector, so subtracting data() gives the index to erase.
    m_filters.erase(m_filters.begin() + (entry - m_filters.data()));
    return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters) {
    if (!filters) return E_POINTER;
    CAutoLock lock(&m_lock);
    std::vector<ComPtr<IBaseFilter>> snapshot;
    for (const Entry& e : m_filters) snapshot.push_back(e.filter);
    *filters = new (std::nothrow) CEnumFilters(std::move(snapshot));
    return *filters ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
    if (!name || !filter) return E_POINTER;
    *filter = nullptr;
    CAutoLock lock(&m_lock);
    for (const Entry& e : m_filters) {
        // The match is exact and case-sensitive, against the stored name, which may have been
        // shortened or numbered by UniqueName.
        if (e.name == name) {
            *filter = e.filter.Get();
            (*filter)->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// --- connection -------------------------------------------------------------

HRESULT FilterGraph::CheckPair(IPin* out, IPin* in) {
    // The order of the checks decides which error is reported, and the null test must come first
    // because the others call into the pins. A foreign pin in a running graph, for instance,
    // yields VFW_E_NOT_IN_GRAPH and not VFW_E_NOT_STOPPED.
    if (!out || !in) return E_POINTER;
    if (!Contains(out) || !Contains(in)) return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(out) != PINDIR_OUTPUT || DirectionOf(in) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    if (PeerOf(out) || PeerOf(in)) return VFW_E_ALREADY_CONNECTED;
    return S_OK;
}

HRESULT FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
    CAutoLock lock(&m_lock);
    HRESULT hr = CheckPair(out, in);
    if (FAILED(hr)) return hr;
    // No converters are tried here: the pins agree between themselves or the call fails.
    return out->Connect(in, type);
}

HRESULT FilterGraph::Connect(IPin* out, IPin* in) {
    CAutoLock lock(&m_lock);
    HRESULT hr = CheckPair(out, in);
    if (FAILED(hr)) return hr;
    // The direct attempt comes first, so no converter is inserted between pins that already
    // understand each other.
    hr = out->Connect(in, nullptr);
    if (SUCCEEDED(hr)) return hr;
    std::set<CLSID> chain;
    bool tried = false;
    HRESULT via = ConnectThroughConverters(out, in, 0, &chain, &tried);
    if (SUCCEEDED(via)) return S_OK;
    // When no converter even got into the graph, the error of the direct attempt tells more than a
    // general VFW_E_CANNOT_CONNECT.
    return tried ? VFW_E_CANNOT_CONNECT : hr;
}

HRESULT FilterGraph::ConnectThroughConverters(IPin* out, IPin* in, int depth,
                                              std::set<CLSID>* chain, bool* tried) {
    // Connect starts at depth 0, so converters are inserted at depths 0, 1 and 2, and the fourth
    // level returns here. This bounds a search that otherwise grows with every registered filter.
    if (depth >= kMaxConverterChain) return VFW_E_CANNOT_CONNECT;
    // A depth-first search with backtracking: each candidate is added to the graph, joined to out,
    // and then either reaches in directly or recurses from its own output. A candidate that fails
    // is removed before the next one is tried, so only the successful chain stays. AddFilter and
    // RemoveFilter take m_lock again, which relies on the lock being recursive.
    const std::vector<TypePair> offered = ProposedTypes(out);
    const CLSID upstreamClass = ClassOf(FilterOf(out).Get());
    for (const auto& entry : lumora::registry::ListFilters()) {
        if (entry.merit <= MERIT_DO_NOT_USE) continue;
        // Neither the class that feeds this pin nor one already in the current chain may be used,
        // or the search could stack the same converter behind itself.
        if (entry.clsid == upstreamClass || chain->count(entry.clsid)) continue;
        if (!MayConvert(entry, offered)) continue;
        ComPtr<IBaseFilter> converter;
        if (FAILED(CoCreateInstance(entry.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    converter.PutVoid())) ||
            !converter)
            continue;
        // The converter has to be a member before its pins are connected, and a name already in
        // use merely gets a number.
        if (FAILED(AddFilter(converter.Get(), Utf8ToWide(entry.name).c_str()))) continue;
        *tried = true;
        chain->insert(entry.clsid);
        bool joined = false;
        for (const ComPtr<IPin>& cin : PinsOf(converter.Get())) {
            // A converter may have several inputs; each free one is tried until one leads through
            // to the target.
            if (DirectionOf(cin.Get()) != PINDIR_INPUT || PeerOf(cin.Get())) continue;
            if (FAILED(out->Connect(cin.Get(), nullptr))) continue;
            // Output pins can appear once the input is connected: enumerate now.
            for (const ComPtr<IPin>& cout : PinsOf(converter.Get())) {
                if (DirectionOf(cout.Get()) != PINDIR_OUTPUT || PeerOf(cout.Get())) continue;
                // The recursion runs only if this output cannot reach the target directly, so the
                // shorter chain wins for a given converter.
                if (SUCCEEDED(cout->Connect(in, nullptr)) ||
                    SUCCEEDED(ConnectThroughConverters(cout.Get(), in, depth + 1, chain, tried))) {
                    joined = true;
                    break;
                }
            }
            if (joined) break;
            // Free the upstream pin again; otherwise the next input pin, or the next converter,
            // would find it already connected.
            DisconnectPair(out);
        }
        // The chain describes only the path being explored, so the class becomes available again
        // to other branches.
        chain->erase(entry.clsid);
        if (joined) return S_OK;
        // Also breaks any connections the converter still has, and the local pointer then drops
        // the last reference held here.
        RemoveFilter(converter.Get());
    }
    return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::DisconnectPair(IPin* pin) {
    // Ask for the peer first: once the pin is disconnected it can no longer name it.
    ComPtr<IPin> peer = PeerOf(pin);
    HRESULT hr = pin->Disconnect();
    if (FAILED(hr)) return hr;
    if (peer) {
        // Each side stores its own half of the connection. The peer is disconnected only if it
        // still points back at this pin, so a peer that has already let go, or has been joined
        // elsewhere, is left alone.
        ComPtr<IPin> back = PeerOf(peer.Get());
        if (back && SameObject(back.Get(), pin)) peer->Disconnect();
    }
    return hr;
}

void FilterGraph::DisconnectFilter(IBaseFilter* filter) {
    for (const ComPtr<IPin>& pin : PinsOf(filter))
        if (PeerOf(pin.Get())) DisconnectPair(pin.Get());
}

HRESULT FilterGraph::Disconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    return DisconnectPair(pin);
}

HRESULT FilterGraph::Reconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IPin> peer = PeerOf(pin);
    if (!peer) return VFW_E_NOT_CONNECTED;
    // Holds the pin through the disconnect, after which the old connection may no longer keep it
    // alive.
    ComPtr<IPin> self(pin);
    // Connect has to be called on the output pin with the input as argument, whichever of the two
    // the caller passed.
    const bool isOutput = DirectionOf(pin) == PINDIR_OUTPUT;
    DisconnectPair(pin);
    return isOutput ? self->Connect(peer.Get(), nullptr) : peer->Connect(self.Get(), nullptr);
}

// --- state ------------------------------------------------------------------

std::vector<IBaseFilter*> FilterGraph::UpstreamOrder() {
    // Sorts the filters topologically: those with no unplaced feeder are ready, and placing one
    // releases what it feeds. With renderer 0, source 1 and transform 2 connected 1 to 2 to 0,
    // incoming starts as {1, 0, 1} and the order comes out as 1, 2, 0. The pointers are not
    // counted, so they hold only while the filters stay in m_filters.
    const size_t n = m_filters.size();
    std::vector<std::set<size_t>> downstream(n);
    std::vector<size_t> incoming(n, 0);
    for (size_t i = 0; i < n; ++i) {
        for (const ComPtr<IPin>& pin : PinsOf(m_filters[i].filter.Get())) {
            if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
            ComPtr<IPin> peer = PeerOf(pin.Get());
            if (!peer) continue;
            ComPtr<IBaseFilter> next = FilterOf(peer.Get());
            // Two filters joined by several pins count as one edge, because the set rejects the
            // repeat. Counting it twice would leave incoming above zero after the single decrement
            // below. A filter connected to itself is ignored.
            for (size_t j = 0; j < n; ++j)
                if (j != i && m_filters[j].filter.Get() == next.Get() &&
                    downstream[i].insert(j).second)
                    ++incoming[j];
        }
    }
    std::vector<IBaseFilter*> order;
    std::vector<bool> placed(n, false);
    std::deque<size_t> ready;
    for (size_t i = 0; i < n; ++i)
        if (incoming[i] == 0) ready.push_back(i);
    while (!ready.empty()) {
        const size_t i = ready.front();
        ready.pop_front();
        placed[i] = true;
        order.push_back(m_filters[i].filter.Get());
        for (size_t j : downstream[i])
            if (--incoming[j] == 0) ready.push_back(j);
    }
    for (size_t i = 0; i < n; ++i)  // a cycle: whatever is left, in added order
        if (!placed[i]) order.push_back(m_filters[i].filter.Get());
    return order;
}

// Without a clock this is 0, so m_tStart and the paused stream time stay 0 as well.
REFERENCE_TIME FilterGraph::Now() {
    REFERENCE_TIME now = 0;
    if (m_clock) m_clock->GetTime(&now);
    return now;
}

void FilterGraph::DistributeClock() {
    // A default clock is made only if the application never chose one. After
    // SetSyncSource(nullptr) m_clockChosen is true, and the graph keeps running without a clock.
    // If creation fails, the filters get null too.
    if (!m_clockChosen && !m_clock) {
        ComPtr<IReferenceClock> clock;
        if (SUCCEEDED(CSystemClock::CreateInstance(nullptr, IID_IReferenceClock, clock.PutVoid())))
            m_clock = clock;
    }
    for (Entry& e : m_filters) e.filter->SetSyncSource(m_clock.Get());
}

HRESULT FilterGraph::PauseFromStopped() {
    DistributeClock();
    // Only filters that declare themselves renderers are counted, since Notify waits for exactly
    // this many EC_COMPLETE senders.
    size_t renderers = 0;
    for (Entry& e : m_filters) {
        ComPtr<IAMFilterMiscFlags> flags = e.filter.As<IAMFilterMiscFlags>();
        if (flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER)) ++renderers;
    }
    {
        // Reset before the first filter is paused, because from then on streaming threads may post
        // and an earlier run's completions must not count towards this one.
        std::lock_guard events(m_eventLock);
        m_renderers = renderers;
        m_completed.clear();
        m_completeSent = false;
    }
    m_streamTimeAtPause = 0;
    std::vector<IBaseFilter*> order = UpstreamOrder();
    // Downstream first, so that every filter is ready before samples reach it.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        HRESULT hr = (*it)->Pause();
        if (FAILED(hr)) {
            // Some filters may already be paused, so all are stopped. m_state is still
            // State_Stopped here, which makes StopAll skip its pausing step.
            StopAll();
            return hr;
        }
    }
    m_state = State_Paused;
    return S_OK;
}

HRESULT FilterGraph::StopAll() {
    std::vector<IBaseFilter*> order = UpstreamOrder();
    // 1. From running, pause downstream first: presentation waits end and
    //    live sources stop producing.
    if (m_state == State_Running)
        for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->Pause();
    // 2. Decommit every connection's allocator: whatever waits for a buffer
    //    anywhere in the graph returns now.
    for (IBaseFilter* filter : order) {
        for (const ComPtr<IPin>& pin : PinsOf(filter)) {
            // Looking only at connected inputs visits each connection once, from the side that can
            // be asked for the allocator through IMemInputPin.
            if (DirectionOf(pin.Get()) != PINDIR_INPUT || !PeerOf(pin.Get())) continue;
            ComPtr<IMemInputPin> input = pin.As<IMemInputPin>();
            ComPtr<IMemAllocator> allocator;
            if (input && SUCCEEDED(input->GetAllocator(&allocator)) && allocator)
                allocator->Decommit();
        }
    }
    // 3. Stop sources first, so that streaming threads have ended before
    //    the filters they feed stop.
    HRESULT result = S_OK;
    for (IBaseFilter* filter : order) {
        HRESULT hr = filter->Stop();
        // One failing filter must not leave the rest streaming: the loop goes on and the first
        // error is returned at the end.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    m_state = State_Stopped;
    m_streamTimeAtPause = 0;
    return result;
}

HRESULT FilterGraph::Run() {
    CAutoLock lock(&m_lock);
    if (m_state == State_Running) return S_OK;
    if (m_state == State_Stopped) {
        // Filters are always paused before they run, which also sets up the clock and the
        // completion count.
        HRESULT hr = PauseFromStopped();
        if (FAILED(hr)) return hr;
    }
    // Stream time goes on from where a pause left it.
    m_tStart = Now() - m_streamTimeAtPause;
    std::vector<IBaseFilter*> order = UpstreamOrder();
    // Downstream first again, so that renderers are running before the sources begin to push.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        HRESULT hr = (*it)->Run(m_tStart);
        if (FAILED(hr)) {
            StopAll();
            return hr;
        }
    }
    m_state = State_Running;
    return S_OK;
}

HRESULT FilterGraph::Pause() {
    CAutoLock lock(&m_lock);
    if (m_state == State_Paused) return S_OK;
    if (m_state == State_Stopped) return PauseFromStopped();
    // With m_tStart at 500 and the clock at 700, 200 is saved. If Run follows at 1000 it sets
    // m_tStart to 800, so stream time resumes at 200 and the 300 spent paused do not count. The
    // reading comes before the filters are paused, so the time they take is left out.
    m_streamTimeAtPause = Now() - m_tStart;
    std::vector<IBaseFilter*> order = UpstreamOrder();
    HRESULT result = S_OK;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        HRESULT hr = (*it)->Pause();
        // Unlike a failed start, a failure here does not stop the graph: the remaining filters are
        // still paused, and the first error is returned.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    m_state = State_Paused;
    return result;
}

HRESULT FilterGraph::Stop() {
    CAutoLock lock(&m_lock);
    if (m_state == State_Stopped) return S_OK;
    return StopAll();
}

HRESULT FilterGraph::GetState(LONG, OAFilterState* state) {
    if (!state) return E_POINTER;
    // The timeout is not used; instead the call waits for the lock, so it never reports a state
    // from the middle of a change.
    CAutoLock lock(&m_lock);
    *state = m_state;
    return S_OK;
}

HRESULT FilterGraph::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    CAutoLock lock(&m_lock);
    *state = m_state;
    return S_OK;
}

HRESULT FilterGraph::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(&m_lock);
    // m_tStart is a reading of the current clock, so swapping clocks between start and stop would
    // make it meaningless.
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    m_clock = clock;
    // Set for null as well, which is how the wish for no clock is told apart from never having
    // asked.
    m_clockChosen = true;
    for (Entry& e : m_filters) e.filter->SetSyncSource(clock);
    return S_OK;
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    CAutoLock lock(&m_lock);
    *clock = m_clock.Get();
    if (*clock) (*clock)->AddRef();
    return S_OK;
}

HRESULT FilterGraph::SetDefaultSyncSource() {
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    // Created in a local first, so that a failure leaves the present clock in place.
    ComPtr<IReferenceClock> clock;
    HRESULT hr = CSystemClock::CreateInstance(nullptr, IID_IReferenceClock, clock.PutVoid());
    if (FAILED(hr)) return hr;
    m_clock = clock;
    m_clockChosen = true;
    for (Entry& e : m_filters) e.filter->SetSyncSource(m_clock.Get());
    return S_OK;
}

// --- events -----------------------------------------------------------------

void FilterGraph::DropEventParams(const Event& e) {
    // Must mirror the AddRef in Notify: a code that takes a reference there has to release it
    // here, and no other parameter may be treated as an object.
    if (e.code == EC_DEVICE_LOST && e.param1) reinterpret_cast<IUnknown*>(e.param1)->Release();
}

HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::unique_lock lock(m_eventLock);
    // With no counted renderer, or with default handling cancelled, EC_COMPLETE goes into the
    // queue like any other event.
    if (code == EC_COMPLETE && !m_noDefault.count(EC_COMPLETE) && m_renderers > 0) {
        // One EC_COMPLETE for the graph, once every renderer has finished.
        // Notify comes from streaming threads: no exception may leave it.
        if (HRESULT hr = lumora::NoThrow([&] { m_completed.insert(param2); }); FAILED(hr))
            return hr;
        // The set holds distinct senders, so a renderer that reports twice counts once. With two
        // renderers, A, A, B gives sizes 1, 1, 2: the first two are swallowed and the third posts
        // the single event. Later ones are stopped by m_completeSent.
        if (m_completeSent || m_completed.size() < m_renderers) return S_OK;
        m_completeSent = true;
        param1 = S_OK;
        param2 = 0;
    }
    // No reference has been taken yet, so a refused event leaves nothing to release.
    if (m_events.size() >= kMaxQueuedEvents) return E_OUTOFMEMORY;
    if (HRESULT hr = lumora::NoThrow([&] {
            m_events.push_back(Event{code, param1, param2});
        });
        FAILED(hr))
        return hr;
    // Taken only after the push has succeeded, so a failed push leaks nothing, and still under the
    // lock, before GetEvent could hand the event to someone who releases it.
    if (code == EC_DEVICE_LOST && param1) reinterpret_cast<IUnknown*>(param1)->AddRef();
    // Set under the event lock, as is the Reset in GetEvent, so the handle cannot disagree with
    // the queue.
    m_eventHandle.Set();
    lock.unlock();
    // GetEvent and WaitForCompletion wait on the same condition for different things; waking only
    // one could pick a waiter this event does not satisfy.
    m_eventArrived.notify_all();
    return S_OK;
}

// The handle is a plain pointer to a member: it is valid only as long as the graph, and the caller
// must not free it.
HRESULT FilterGraph::GetEventHandle(OAEVENT* event) {
    if (!event) return E_POINTER;
    *event = &m_eventHandle;
    return S_OK;
}

HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
    if (!code || !param1 || !param2) return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    std::unique_lock lock(m_eventLock);
    auto ready = [&] { return !m_events.empty(); };
    // A negative timeout waits without limit; 0 merely polls and returns E_ABORT if the queue is
    // empty.
    if (msTimeout < 0)
        m_eventArrived.wait(lock, ready);
    else if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(msTimeout), ready))
        return E_ABORT;
    // Any reference in the event passes to the caller, who gives it back through FreeEventParams.
    const Event e = m_events.front();
    m_events.pop_front();
    if (m_events.empty()) m_eventHandle.Reset();
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(LONG msTimeout, LONG* code) {
    if (!code) return E_POINTER;
    *code = 0;
    std::unique_lock lock(m_eventLock);
    // Only looks and removes nothing, so the completion event can still be fetched with GetEvent.
    // The earliest of the three finishing codes in the queue is the one reported.
    auto finished = [&] {
        for (const Event& e : m_events)
            if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT) {
                *code = e.code;
                return true;
            }
        return false;
    };
    if (msTimeout < 0)
        m_eventArrived.wait(lock, finished);
    else if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(msTimeout), finished))
        return E_ABORT;
    return S_OK;
}

HRESULT FilterGraph::CancelDefaultHandling(LONG code) {
    std::lock_guard lock(m_eventLock);
    // Only EC_COMPLETE has default handling in Notify; other codes are recorded without changing
    // how they are queued.
    m_noDefault.insert(code);
    return S_OK;
}

HRESULT FilterGraph::RestoreDefaultHandling(LONG code) {
    std::lock_guard lock(m_eventLock);
    m_noDefault.erase(code);
    return S_OK;
}

HRESULT FilterGraph::FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // To be called once for each fetched event, since each call releases a reference. The queue is
    // not touched, so no lock is needed.
    DropEventParams(Event{code, param1, param2});
    return S_OK;
}

HRESULT FilterGraph::SetNotifyFlags(LONG flags) {
    std::lock_guard lock(m_eventLock);
    m_notifyFlags = flags;
    return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* flags) {
    if (!flags) return E_POINTER;
    std::lock_guard lock(m_eventLock);
    *flags = m_notifyFlags;
    return S_OK;
}

template <class T>
lumora::registry::CreateFn Creator() {
    return [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An outer object is refused because T is constructed without one.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) T();
        if (!object) return E_OUTOFMEMORY;
        // On success this query gives the caller its reference. On failure nobody holds one, so
        // the object is deleted directly and not through Release.
        HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
        if (FAILED(hr)) delete object;
        return hr;
    };
}

// The platform's own media classes, created through CoCreateInstance.
const bool kRegistered = [] {
    // Runs during static initialisation, so the classes are registered without anyone calling a
    // setup function; kRegistered exists to trigger it.
    lumora::registry::AddBuiltinClass(CLSID_FilterGraph, "Filter Graph", Creator<FilterGraph>());
    lumora::registry::AddBuiltinClass(CLSID_SystemClock, "System Clock",
                                      CSystemClock::CreateInstance);
    lumora::registry::AddBuiltinClass(CLSID_MemoryAllocator, "Memory Allocator",
                                      CMemAllocator::CreateInstance);
    return true;
}();

}  // namespace
