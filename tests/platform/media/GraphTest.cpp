// The filter graph: membership and names, connection by first free pins,
// intelligent connect through registered converters, disconnection, and
// state changes.
#include <gtest/gtest.h>

#include "TestFilters.h"
#include "platform/objbase.h"

using namespace mediatest;

namespace {

// Small graphs are built from test filters and driven through IGraphBuilder and IMediaControl.
// Three converters are registered as built-in classes before the tests run, so that Connect can
// find and insert them. In the fixture, Add puts a filter into the graph and keeps a reference to
// it, and Join links the first free output of one filter to the first free input of another. Tests
// then run the graph, wait for frames at the renderer and check its count of bad ones. When a test
// ends, the graph and filters are released and the object count must return to its starting value.
inline constexpr CLSID kConvertAB = MakeGuid("6D3C0003-6C75-4D6F-7261-7465737400AB");
inline constexpr CLSID kConvertBD = MakeGuid("6D3C0003-6C75-4D6F-7261-7465737400BD");
inline constexpr CLSID kConvertAC = MakeGuid("6D3C0003-6C75-4D6F-7261-7465737400AC");

// Wraps a plain maker function in the signature the registry calls. Aggregation is refused before
// anything is created, so that path has nothing to free.
template <class T>
lumora::registry::CreateFn Factory(std::function<T*()> make) {
    return [make](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
        if (outer) return CLASS_E_NOAGGREGATION;
        T* object = make();
        HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
        // The reference from a successful query is what the caller owns. If the query fails nobody
        // holds the object, so it has to be deleted here.
        if (FAILED(hr)) delete object;
        return hr;
    };
}

// Describes a converter as data: one input pin and one output pin, each with a single video type
// that differs only in its subtype. Connect has to match these subtypes to choose a candidate, so
// they must agree with the ones given to the Converter itself.
lumora::registry::FilterEntry ConverterEntry(const char* name, DWORD merit, const GUID& from,
                                             const GUID& to) {
    lumora::registry::FilterEntry entry;
    entry.name = name;
    entry.merit = merit;
    lumora::registry::PinEntry in, out;
    in.name = "Input";
    in.types = {{MEDIATYPE_Video, from}};
    out.name = "Output";
    out.output = true;
    out.types = {{MEDIATYPE_Video, to}};
    entry.pins = {in, out};
    return entry;
}

// In-test converters, registered as built-in filters: A to B and B to D are
// usable, A to C is registered as "do not use".
const bool kConvertersRegistered = [] {
    // The GUIDs are taken and captured by value because the factory is called long after this
    // initialiser has returned.
    auto add = [](const CLSID& clsid, const char* name, DWORD merit, GUID from, GUID to) {
        const auto entry = ConverterEntry(name, merit, from, to);
        lumora::registry::AddBuiltinClass(clsid, name, Factory<Converter>([clsid, from, to] {
                                              return new Converter(clsid, from, to);
                                          }),
                                          &entry);
    };
    add(kConvertAB, "Test A to B", MERIT_NORMAL, kSubtypeA, kSubtypeB);
    // MERIT_UNLIKELY still ranks above MERIT_DO_NOT_USE, so this converter may take part in a
    // chain.
    add(kConvertBD, "Test B to D", MERIT_UNLIKELY, kSubtypeB, kSubtypeD);
    add(kConvertAC, "Test A to C", MERIT_DO_NOT_USE, kSubtypeA, kSubtypeC);
    return true;
}();

// A new fixture object is made for each test, so no graph or filter carries over from one test to
// the next.
class GraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Taken before the graph exists, so that the graph itself is part of what TearDown expects
        // to be gone.
        baseline_ = CUnknown::ObjectCount();
        ASSERT_EQ(CreateInstance(CLSID_FilterGraph, &graph_), S_OK);
        control_ = graph_.As<IMediaControl>();
        ASSERT_TRUE(control_);
        // No clock: frames flow as fast as they are made.
        ASSERT_EQ(graph_.As<IMediaFilter>()->SetSyncSource(nullptr), S_OK);
    }
    // The test body has returned by now, so its local ComPtrs are released already. The fixture's
    // own references must go before the count is compared, or they would be reported as leaks.
    void TearDown() override {
        control_ = nullptr;
        graph_ = nullptr;
        filters_.clear();
        EXPECT_TRUE(ObjectCountReturnsTo(baseline_)) << "objects leaked";
    }
    // Returns the raw pointer so that a test can read the members of the concrete filter. It stays
    // valid until TearDown, even after RemoveFilter, because filters_ holds a reference. Any
    // success code is accepted, since a repeated name gives VFW_S_DUPLICATE_NAME rather than S_OK.
    template <class T>
    T* Add(T* filter, const char16_t* name) {
        ComPtr<IBaseFilter> held = Hold(filter);
        EXPECT_TRUE(SUCCEEDED(graph_->AddFilter(held.Get(), name)));
        filters_.push_back(held);
        return filter;
    }
    // Uses Connect, which may insert converters between the two pins; tests that must rule this
    // out call ConnectDirect. E_FAIL means that one of the filters had no free pin left, so the
    // graph was not asked at all.
    HRESULT Join(IBaseFilter* up, IBaseFilter* down) {
        ComPtr<IPin> out = FreePin(up, PINDIR_OUTPUT);
        ComPtr<IPin> in = FreePin(down, PINDIR_INPUT);
        if (!out || !in) return E_FAIL;
        return graph_->Connect(out.Get(), in.Get());
    }
    // The timeout of 0 asks without waiting, so S_OK also says that the last state change is
    // complete. The start value of -1 is no valid state and shows up if nothing was written.
    OAFilterState State() {
        OAFilterState s = -1;
        EXPECT_EQ(control_->GetState(0, &s), S_OK);
        return s;
    }

    long baseline_ = 0;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    std::vector<ComPtr<IBaseFilter>> filters_;
};

TEST_F(GraphTest, NamesAreMadeUniqueAndFound) {
    // Three filters ask for the same name. The first keeps it, the second becomes "Source 0001"
    // and the third "Source 0002".
    auto* a = Add(new TestSource, u"Source");
    auto* b = Add(new TestSource, u"Source");
    Add(new TestSource, u"Source");
    ComPtr<IBaseFilter> extra = Hold(new TestSource);
    // This is a success code: the filter is added without a name of its own, and the count of 4
    // below includes it.
    EXPECT_EQ(graph_->AddFilter(extra.Get(), nullptr), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph_->AddFilter(extra.Get(), u"again"), E_INVALIDARG);  // already in

    EXPECT_EQ(NameOf(Hold(a).Get()), u"Source");
    EXPECT_EQ(NameOf(Hold(b).Get()), u"Source 0001");
    ComPtr<IBaseFilter> found;
    ASSERT_EQ(graph_->FindFilterByName(u"Source 0002", &found), S_OK);
    EXPECT_EQ(NameOf(found.Get()), u"Source 0002");
    EXPECT_EQ(graph_->FindFilterByName(u"Nobody", &found), VFW_E_NOT_FOUND);
    EXPECT_EQ(FiltersOf(graph_.Get()).size(), 4u);

    FILTER_INFO info;
    ASSERT_EQ(Hold(a)->QueryFilterInfo(&info), S_OK);
    EXPECT_TRUE(info.pGraph != nullptr);
    // QueryFilterInfo hands out a reference to the graph. Without this Release the graph would
    // outlive the test and TearDown would report a leak.
    info.pGraph->Release();

    EXPECT_EQ(graph_->RemoveFilter(extra.Get()), S_OK);
    EXPECT_EQ(graph_->RemoveFilter(extra.Get()), VFW_E_NOT_FOUND);
    // Removal clears the filter's link to the graph, so this time there is no reference to give
    // back.
    ASSERT_EQ(extra->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(GraphTest, ConnectsFirstFreePinsAndDisconnectKeepsFilters) {
    auto* source = Add(new TestSource, u"Source");
    auto* add = Add(new AddOneTransform, u"Add");
    auto* xr = Add(new XorInPlace, u"Xor");
    auto* render = Add(new CountingRenderer(kSubtypeA, nullptr), u"Render");
    const ComPtr<IBaseFilter> s = Hold(source), t = Hold(add), x = Hold(xr), r = Hold(render);

    // The transform's output cannot connect before its input.
    ComPtr<IPin> early = FreePin(t.Get(), PINDIR_OUTPUT);
    EXPECT_TRUE(
        FAILED(graph_->ConnectDirect(early.Get(), FreePin(x.Get(), PINDIR_INPUT).Get(), nullptr)));
    // The links are made from the source downwards, because the transform's output is usable only
    // once its input is connected.
    ASSERT_EQ(Join(s.Get(), t.Get()), S_OK);
    ASSERT_EQ(Join(t.Get(), x.Get()), S_OK);
    ASSERT_EQ(Join(x.Get(), r.Get()), S_OK);
    EXPECT_EQ(FiltersOf(graph_.Get()).size(), 4u);  // nothing inserted
    // No free pin pair is left on the first link.
    EXPECT_FALSE(FreePin(s.Get(), PINDIR_OUTPUT));

    AM_MEDIA_TYPE mt;
    ComPtr<IPin> renderIn;
    ASSERT_EQ(r->FindPin(u"In", &renderIn), S_OK);
    // Fills mt with a copy whose format block belongs to the caller, hence the FreeMediaType
    // below.
    ASSERT_EQ(renderIn->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, kSubtypeA);
    FreeMediaType(mt);

    // Both ends of a link go with one call; the other end then reports S_FALSE.
    ComPtr<IPin> sourceOut, transformIn;
    ASSERT_EQ(s->FindPin(u"Out", &sourceOut), S_OK);
    ASSERT_EQ(t->FindPin(u"Input", &transformIn), S_OK);
    EXPECT_EQ(graph_->Disconnect(sourceOut.Get()), S_OK);
    ComPtr<IPin> peer;
    EXPECT_EQ(transformIn->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(graph_->Disconnect(transformIn.Get()), S_FALSE);

    // Disconnecting every connected pin of every filter keeps the filters.
    for (const auto& f : FiltersOf(graph_.Get())) {
        ComPtr<IEnumPins> pins;
        f->EnumPins(&pins);
        IPin* p = nullptr;
        while (pins->Next(1, &p, nullptr) == S_OK) {
            // Next has already added a reference for the caller. Attach takes it over without
            // adding another, so the pin is released at the end of each pass.
            ComPtr<IPin> pin = ComPtr<IPin>::Attach(p);
            ComPtr<IPin> other;
            // A connected pin may have lost its link already, when the filter at the other end had
            // its turn, so the connection is looked up afresh for each pin.
            if (SUCCEEDED(pin->ConnectedTo(&other))) {
                EXPECT_TRUE(SUCCEEDED(graph_->Disconnect(pin.Get())));
            }
        }
    }
    EXPECT_EQ(FiltersOf(graph_.Get()).size(), 4u);
    for (const auto& f : FiltersOf(graph_.Get())) {
        // The source has no input pin and is exempt; every other filter must have a free input
        // again.
        EXPECT_TRUE(FreePin(f.Get(), PINDIR_INPUT) || f == s) << "input still connected";
    }
    // And they connect again.
    ASSERT_EQ(Join(s.Get(), t.Get()), S_OK);
}

TEST_F(GraphTest, ConnectRejectsBadPairs) {
    auto* a = Add(new TestSource, u"A");
    auto* render = Add(new CountingRenderer(kSubtypeA, nullptr), u"Render");
    ComPtr<IBaseFilter> outside = Hold(new CountingRenderer(kSubtypeA, nullptr));
    ComPtr<IPin> out = FreePin(Hold(a).Get(), PINDIR_OUTPUT);
    ComPtr<IPin> in = FreePin(Hold(render).Get(), PINDIR_INPUT);
    // The order of the arguments counts: the output pin comes first, even though both pins would
    // suit each other.
    EXPECT_EQ(graph_->Connect(in.Get(), out.Get()), VFW_E_INVALID_DIRECTION);
    // The outside renderer takes the subtype the source offers, so membership in the graph is the
    // only thing missing.
    EXPECT_EQ(graph_->Connect(out.Get(), FreePin(outside.Get(), PINDIR_INPUT).Get()),
              VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(graph_->Connect(nullptr, in.Get()), E_POINTER);
    ASSERT_EQ(graph_->Connect(out.Get(), in.Get()), S_OK);
    // The pins are the ones fetched before the first connection; FreePin would no longer return
    // them now.
    EXPECT_EQ(graph_->Connect(out.Get(), in.Get()), VFW_E_ALREADY_CONNECTED);
}

TEST_F(GraphTest, ConnectInsertsARegisteredConverter) {
    auto* source = Add(new TestSource, u"Source");
    // The renderer takes only subtype B but expects the unchanged source picture, so badFrames
    // stays 0 only if the converter relabels the frames and leaves their bytes alone.
    auto* render = Add(new CountingRenderer(kSubtypeB, SourceByte), u"Render");
    const ComPtr<IBaseFilter> s = Hold(source), r = Hold(render);

    // Directly the pins do not agree.
    EXPECT_TRUE(FAILED(graph_->ConnectDirect(FreePin(s.Get(), PINDIR_OUTPUT).Get(),
                                             FreePin(r.Get(), PINDIR_INPUT).Get(), nullptr)));
    EXPECT_EQ(FiltersOf(graph_.Get()).size(), 2u);

    // The source offers A and the renderer wants B, so one converter has to go in and the count
    // rises from 2 to 3.
    ASSERT_EQ(Join(s.Get(), r.Get()), S_OK);
    const auto filters = FiltersOf(graph_.Get());
    ASSERT_EQ(filters.size(), 3u);
    ComPtr<IBaseFilter> inserted;
    ASSERT_EQ(graph_->FindFilterByName(u"Test A to B", &inserted), S_OK);
    CLSID clsid;
    inserted->GetClassID(&clsid);
    // The class identifier confirms that the filter was made by the registered factory, not merely
    // given the expected name.
    EXPECT_EQ(clsid, kConvertAB);

    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_TRUE(render->WaitForFrames(5));
    ASSERT_EQ(control_->Stop(), S_OK);
    // Read only after Stop, when frames are no longer being delivered.
    EXPECT_EQ(render->badFrames, 0);
}

TEST_F(GraphTest, ConnectChainsConvertersAndSkipsDoNotUse) {
    auto* source = Add(new TestSource, u"Source");
    auto* render = Add(new CountingRenderer(kSubtypeD, SourceByte), u"Render");
    ASSERT_EQ(Join(Hold(source).Get(), Hold(render).Get()), S_OK);
    // No single converter leads from A to D, so two are inserted between the two filters added
    // here.
    EXPECT_EQ(FiltersOf(graph_.Get()).size(), 4u);  // A to B, B to D
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(graph_->FindFilterByName(u"Test B to D", &f), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_TRUE(render->WaitForFrames(3));
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(render->badFrames, 0);

    // C is reachable only through a "do not use" converter: no connection,
    // and every candidate that was tried has gone again.
    auto* second = Add(new TestSource, u"Second");
    auto* renderC = Add(new CountingRenderer(kSubtypeC, nullptr), u"Render C");
    // Taken after both new filters are in, so it is 6: the chain of 4 from above plus these two. A
    // failed Connect must leave exactly this number.
    const size_t before = FiltersOf(graph_.Get()).size();
    // The A to C converter would fit in a single step; its merit alone keeps it out.
    EXPECT_EQ(Join(Hold(second).Get(), Hold(renderC).Get()), VFW_E_CANNOT_CONNECT);
    EXPECT_EQ(FiltersOf(graph_.Get()).size(), before);
    EXPECT_EQ(graph_->FindFilterByName(u"Test A to C", &f), VFW_E_NOT_FOUND);
}

TEST_F(GraphTest, RunPauseStopReachEveryFilter) {
    auto* source = Add(new TestSource, u"Source");
    auto* add = Add(new AddOneTransform, u"Add");
    auto* xr = Add(new XorInPlace, u"Xor");
    // The expected byte follows the order of the chain, first add one and then xor. A source byte
    // of 0x11 becomes 0x12 and then 0x48, while the reverse order would give 0x4C. The cast drops
    // the carry, so 0xFF gives 0x5A.
    auto* render =
        Add(new CountingRenderer(
                kSubtypeA,
                [](int64_t n, int i) { return static_cast<BYTE>((SourceByte(n, i) + 1) ^ 0x5A); }),
            u"Render");
    ASSERT_EQ(Join(Hold(source).Get(), Hold(add).Get()), S_OK);
    ASSERT_EQ(Join(Hold(add).Get(), Hold(xr).Get()), S_OK);
    ASSERT_EQ(Join(Hold(xr).Get(), Hold(render).Get()), S_OK);

    EXPECT_EQ(State(), State_Stopped);
    ASSERT_EQ(control_->Pause(), S_OK);
    EXPECT_EQ(State(), State_Paused);
    // Pausing from the stopped state is what starts the filters and creates the source's thread;
    // Run only lets the frames flow.
    EXPECT_EQ(add->starts, 1);
    EXPECT_EQ(render->starts, 1);
    EXPECT_EQ(source->stream->threadsCreated, 1);
    // A live source sends nothing while paused.
    EXPECT_EQ(source->stream->filled, 0);

    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(State(), State_Running);
    EXPECT_TRUE(render->WaitForFrames(10));
    FILTER_STATE fs;
    Hold(xr)->GetState(0, &fs);
    EXPECT_EQ(fs, State_Running);
    EXPECT_TRUE(xr->UsingPassThrough());

    // Changes are refused while active.
    EXPECT_EQ(graph_->RemoveFilter(Hold(add).Get()), VFW_E_NOT_STOPPED);
    ComPtr<IPin> linked;
    ASSERT_EQ(Hold(source)->FindPin(u"Out", &linked), S_OK);
    EXPECT_EQ(graph_->Disconnect(linked.Get()), VFW_E_NOT_STOPPED);
    // The pin refuses as well, so a link cannot be cut behind the graph's back while frames are
    // moving.
    EXPECT_EQ(linked->Disconnect(), VFW_E_NOT_STOPPED);

    // Going from running to paused and back is not a stop. The stop counts and the count of
    // destroyed threads below must therefore be exactly 1.
    ASSERT_EQ(control_->Pause(), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(add->stops, 1);
    EXPECT_EQ(render->stops, 1);
    EXPECT_EQ(source->stream->threadsDestroyed, 1);
    EXPECT_FALSE(source->stream->ThreadExists());
    EXPECT_EQ(render->badFrames, 0);
    EXPECT_EQ(control_->Stop(), S_OK);  // already stopped
}

TEST_F(GraphTest, InPlaceCopiesWhenItCannotShareBuffers) {
    // Two in-place filters in a row: the second one gets the first one's
    // shared buffers; downstream of a read-only input the filter copies.
    auto* source = Add(new TestSource, u"Source");
    auto* x1 = Add(new XorInPlace, u"Xor 1");
    auto* x2 = Add(new XorInPlace, u"Xor 2");
    auto* render = Add(new CountingRenderer(kSubtypeA, SourceByte), u"Render");
    ASSERT_EQ(Join(Hold(source).Get(), Hold(x1).Get()), S_OK);
    ASSERT_EQ(Join(Hold(x1).Get(), Hold(x2).Get()), S_OK);
    ASSERT_EQ(Join(Hold(x2).Get(), Hold(render).Get()), S_OK);
    ComPtr<IPin> x2In;
    ASSERT_EQ(Hold(x2)->FindPin(u"Input", &x2In), S_OK);
    // Mark the buffers read-only as a tee would, then reconnect downstream.
    ComPtr<IMemInputPin> mem = x2In.As<IMemInputPin>();
    ComPtr<IMemAllocator> allocator;
    // The allocator is asked from the pin and handed straight back to it, so the read-only
    // argument is the only thing that changes.
    ASSERT_EQ(mem->GetAllocator(&allocator), S_OK);
    ASSERT_EQ(mem->NotifyAllocator(allocator.Get(), TRUE), S_OK);
    ComPtr<IPin> x2Out;
    ASSERT_EQ(Hold(x2)->FindPin(u"Output", &x2Out), S_OK);
    ASSERT_EQ(graph_->Disconnect(x2Out.Get()), S_OK);
    ASSERT_EQ(Join(Hold(x2).Get(), Hold(render).Get()), S_OK);

    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_TRUE(render->WaitForFrames(5));
    // Only the second filter was told that its input is read-only, so the first must go on sharing
    // while the second copies.
    EXPECT_TRUE(x1->UsingPassThrough());
    EXPECT_FALSE(x2->UsingPassThrough());
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(render->badFrames, 0);  // xor twice is the source picture
}

TEST_F(GraphTest, EnumeratorsNoticeChanges) {
    auto* source = Add(new TestSource, u"Source");
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(Hold(source)->EnumPins(&pins), S_OK);
    HRESULT hr = S_OK;
    // The source takes ownership of the new pin. Its pin list now differs from the one the
    // enumerator was made for.
    source->AddPin(std::make_unique<TestStream>(&hr, source, SourceOptions{}));
    IPin* pin = nullptr;
    // The stale enumerator hands out nothing until Reset, so there is no pin to release here.
    EXPECT_EQ(pins->Next(1, &pin, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    ASSERT_EQ(pins->Reset(), S_OK);
    IPin* two[3] = {};
    ULONG got = 0;
    // Asking for three pins when two exist gives S_FALSE with the two that were found. Only the
    // first got entries are filled, and each carries a reference to release.
    EXPECT_EQ(pins->Next(3, two, &got), S_FALSE);
    EXPECT_EQ(got, 2u);
    for (ULONG i = 0; i < got; ++i) two[i]->Release();

    ComPtr<IEnumMediaTypes> types;
    ComPtr<IPin> out = FreePin(Hold(source).Get(), PINDIR_OUTPUT);
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    EXPECT_EQ(mt->subtype, kSubtypeA);
    DeleteMediaType(mt);
    // The pin offers a single type, so reading or skipping past it ends with S_FALSE, which is not
    // an error.
    EXPECT_EQ(types->Next(1, &mt, nullptr), S_FALSE);
    EXPECT_EQ(types->Skip(1), S_FALSE);
}

}  // namespace
