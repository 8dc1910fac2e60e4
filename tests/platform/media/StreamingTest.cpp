// Streaming through a graph: many run/stop cycles, a sink that never
// returns, errors that reach the owner, end of stream, and presentation
// times against the clock.
#include <gtest/gtest.h>

#include "TestFilters.h"

using namespace mediatest;

namespace {

// Builds small graphs from the test filters, runs them, and judges the result from the graph's
// event queue and the filters' own counters. A test adds filters, joins their pins, then drives
// the graph through control_; frames flow on the source's thread while the test thread waits with
// a time limit. SetUp records the live-object count before the graph exists, and TearDown expects
// that count again, so a reference kept by a test or a streaming thread shows up as a failure. The
// raw filter pointers in the tests stay valid only while the graph or a ComPtr holds the filter.
class StreamingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        baseline_ = CUnknown::ObjectCount();
        ASSERT_EQ(CreateInstance(CLSID_FilterGraph, &graph_), S_OK);
        control_ = graph_.As<IMediaControl>();
        events_ = graph_.As<IMediaEventEx>();
        ASSERT_TRUE(control_ && events_);
    }
    void TearDown() override {
        // The fixture's own references must go before the count is compared. A test may have
        // cleared them already; clearing twice does no harm.
        control_ = nullptr;
        events_ = nullptr;
        graph_ = nullptr;
        EXPECT_TRUE(ObjectCountReturnsTo(baseline_)) << "objects leaked";
    }
    // Turns a newly created filter into a counted one: the query gives it its first reference, and
    // the graph then takes its own. A caller may drop the returned pointer and rely on the graph's
    // reference.
    ComPtr<IBaseFilter> Add(CBaseFilter* filter, const char16_t* name) {
        ComPtr<IBaseFilter> held;
        filter->NonDelegatingQueryInterface(IID_IBaseFilter, held.PutVoid());
        EXPECT_TRUE(SUCCEEDED(graph_->AddFilter(held.Get(), name)));
        return held;
    }
    // Connects the first unconnected output pin of `up` to the first unconnected input pin of
    // `down`. The assertion leaves only this helper, so after a failed connection the test body
    // still goes on.
    void Join(const ComPtr<IBaseFilter>& up, const ComPtr<IBaseFilter>& down) {
        ASSERT_EQ(graph_->Connect(FreePin(up.Get(), PINDIR_OUTPUT).Get(),
                                  FreePin(down.Get(), PINDIR_INPUT).Get()),
                  S_OK);
    }
    // Without a reference clock the renderer does not wait for presentation times, so frames pass
    // as fast as they are made. The tests call it before Run.
    void Unclocked() { ASSERT_EQ(graph_.As<IMediaFilter>()->SetSyncSource(nullptr), S_OK); }
    // The next event with `code`, others skipped (and freed); false when none
    // comes.
    bool NextEvent(LONG code, LONG_PTR* p1 = nullptr, LONG_PTR* p2 = nullptr) {
        for (;;) {
            LONG c;
            LONG_PTR a, b;
            // The 20 s limit applies to each event, not to the whole search.
            if (events_->GetEvent(&c, &a, &b, 20000) != S_OK) return false;
            if (c == code) {
                // A matching event is handed over unfreed, so that a pointer in p1 stays usable
                // until the caller frees it.
                if (p1) *p1 = a;
                if (p2) *p2 = b;
                return true;
            }
            events_->FreeEventParams(c, a, b);
        }
    }

    long baseline_ = 0;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
};

TEST_F(StreamingTest, TwoHundredRunStopCycles) {
    auto* source = new TestSource;
    auto* add = new AddOneTransform;
    auto* xr = new XorInPlace;
    // Mirrors the chain in its order, add then xor: byte 2 of frame 1 leaves the source as 9,
    // becomes 10 (0x0A), and arrives as 0x50.
    auto* render = new CountingRenderer(kSubtypeA, [](int64_t n, int i) {
        return static_cast<BYTE>((SourceByte(n, i) + 1) ^ 0x5A);
    });
    // On the system clock: the renderer waits for each frame's time.
    const auto s = Add(source, u"Source"), t = Add(add, u"Add"), x = Add(xr, u"Xor"),
               r = Add(render, u"Render");
    Join(s, t);
    Join(t, x);
    Join(x, r);
    for (int cycle = 0; cycle < 200; ++cycle) {
        render->ResetCount();
        ASSERT_EQ(control_->Run(), S_OK) << cycle;
        // Only every twentieth cycle waits for frames; the others may stop before the first frame
        // arrives, which exercises a stop during start-up.
        if (cycle % 20 == 0) {
            ASSERT_TRUE(render->WaitForFrames(2)) << cycle;
        }
        // Every third cycle stops from the paused state instead of the running one.
        if (cycle % 3 == 0) {
            ASSERT_EQ(control_->Pause(), S_OK);
        }
        ASSERT_EQ(control_->Stop(), S_OK) << cycle;
        // The streaming thread must be gone by the time Stop returns, not some time later.
        ASSERT_FALSE(source->stream->ThreadExists());
    }
    // Exact counts show that a pause in the middle of a run neither starts a second thread nor
    // ends the first one early.
    EXPECT_EQ(source->stream->threadsCreated, 200);
    EXPECT_EQ(source->stream->threadsDestroyed, 200);
    EXPECT_EQ(add->starts, 200);
    EXPECT_EQ(add->stops, 200);
    EXPECT_EQ(render->starts, 200);
    EXPECT_EQ(render->stops, 200);
    EXPECT_EQ(render->badFrames, 0);
    // The total depends on timing, so only a lower bound is checked; without it, zero bad frames
    // could mean zero frames.
    EXPECT_GT(render->rendered, 0);
}

TEST_F(StreamingTest, ASinkThatNeverReturnsDoesNotHangStop) {
    Unclocked();
    auto* source = new TestSource;
    auto* render = new CountingRenderer(kSubtypeA, SourceByte);
    render->blockForever = true;
    const auto s = Add(source, u"Source"), r = Add(render, u"Stuck");
    Join(s, r);
    ASSERT_EQ(control_->Run(), S_OK);
    // Stop must be called with the streaming thread already inside DoRenderSample, or the test
    // would not meet the stuck case.
    ASSERT_TRUE(render->entered.Wait(20000));

    EXPECT_EQ(control_->Stop(), S_OK);
    OAFilterState state;
    control_->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    // The stream's own clean-up ran, though its thread is still stuck.
    EXPECT_EQ(source->stream->threadsDestroyed, 1);
    EXPECT_FALSE(source->stream->ThreadExists());
    // The stuck renderer cannot start again until its render returns.
    EXPECT_TRUE(FAILED(control_->Run()));

    render->blockForever = false;
    render->release.Set();
    // Once it has returned, the graph runs again.
    for (int i = 0; i < 2000 && render->stops == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows 2000 x 10 ms = 20 s for this count to move. It must end at exactly
    // one, although Stop returned long before the render did.
    EXPECT_EQ(render->stops, 1);
    // The released frame was counted as well, so the count is cleared to make the wait below see
    // three frames of the new run.
    render->ResetCount();
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_TRUE(render->WaitForFrames(3));
    EXPECT_EQ(control_->Stop(), S_OK);
    // This covers the stuck frame too: its time and bytes are read after the release, so the
    // sample must have stayed intact through Stop.
    EXPECT_EQ(render->badFrames, 0);
}

TEST_F(StreamingTest, TheGraphCanGoWhileASinkIsStuck) {
    Unclocked();
    auto* render = new CountingRenderer(kSubtypeA, SourceByte);
    render->blockForever = true;
    Join(Add(new TestSource, u"Source"), Add(render, u"Stuck"));
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(render->entered.Wait(20000));
    ASSERT_EQ(control_->Stop(), S_OK);
    // Owner lets go of everything while the render is still stuck; the
    // thread in it keeps what it uses alive.
    CAMEvent* release = &render->release;
    // The event is a member of the renderer. Once set, the thread may finish and drop the last
    // other reference, which could destroy the event while Set is still running.
    render->AddRef();  // the test's own hold on the event
    control_ = nullptr;
    events_ = nullptr;
    graph_ = nullptr;
    release->Set();
    render->Release();
    // TearDown waits for every object to go.
}

TEST_F(StreamingTest, SourceErrorsReachTheOwner) {
    struct Case {
        const char* what;
        HRESULT failure;
        LONG code;
        bool throws = false;
    };
    const Case cases[] = {
        {"error abort", E_FAIL, EC_ERRORABORT},
        {"write failed", MakeHr(0x80070070), EC_ERRORABORT},  // disk full
        {"device lost", VFW_E_DEVICE_LOST, EC_DEVICE_LOST},
        {"out of memory", E_OUTOFMEMORY, EC_ERRORABORT, true},  // thrown, not returned
    };
    Unclocked();
    for (const Case& c : cases) {
        SourceOptions options;
        // Frames 0, 1 and 2 get through before the failure, hence the count of 3 below.
        options.failAt = 3;
        options.failure = c.failure;
        options.throws = c.throws;
        auto* source = new TestSource(options);
        auto* render = new CountingRenderer(kSubtypeA, SourceByte);
        const auto s = Add(source, u"Source"), r = Add(render, u"Render");
        Join(s, r);
        ASSERT_EQ(control_->Run(), S_OK) << c.what;
        LONG_PTR p1 = 0, p2 = 0;
        ASSERT_TRUE(NextEvent(c.code, &p1, &p2)) << c.what;
        // A lost device is reported with the filter in p1; the other codes carry the HRESULT
        // there.
        if (c.code == EC_DEVICE_LOST) {
            EXPECT_EQ(reinterpret_cast<IBaseFilter*>(p1), s.Get()) << c.what;
            EXPECT_EQ(p2, 0);
        } else {
            EXPECT_EQ(static_cast<HRESULT>(p1), c.failure) << c.what;
        }
        // Freed only after the comparison, because p1 may hold a reference to the filter.
        events_->FreeEventParams(c.code, p1, p2);
        // The stream ended: the renderer saw its end and the graph still runs.
        EXPECT_TRUE(NextEvent(EC_COMPLETE)) << c.what;
        EXPECT_EQ(render->Count(), 3) << c.what;
        OAFilterState state;
        control_->GetState(0, &state);
        EXPECT_EQ(state, State_Running);
        ASSERT_EQ(control_->Stop(), S_OK);
        // Both filters leave the stopped graph so that the next case starts with an empty one.
        ASSERT_EQ(graph_->RemoveFilter(s.Get()), S_OK);
        ASSERT_EQ(graph_->RemoveFilter(r.Get()), S_OK);
    }
}

TEST_F(StreamingTest, RenderFailuresReachTheOwner) {
    Unclocked();
    auto* source = new TestSource;
    auto* render = new CountingRenderer(kSubtypeA, SourceByte);
    render->failWith = MakeHr(0x80070070);
    const auto s = Add(source, u"Source"), r = Add(render, u"Render");
    Join(s, r);
    ASSERT_EQ(control_->Run(), S_OK);
    LONG_PTR p1 = 0;
    ASSERT_TRUE(NextEvent(EC_ERRORABORT, &p1));
    EXPECT_EQ(static_cast<HRESULT>(p1), MakeHr(0x80070070));
    ASSERT_EQ(control_->Stop(), S_OK);
    // The source stopped sending after the refusal.
    EXPECT_EQ(render->rendered, 1);
}

TEST_F(StreamingTest, CompleteComesOnceEveryRendererIsDone) {
    Unclocked();
    SourceOptions shortRun, longRun;
    // The source ends when its frame number reaches endAfter, so 2 means frames 0 and 1.
    shortRun.endAfter = 2;
    longRun.endAfter = 6;
    auto* r1 = new CountingRenderer(kSubtypeA, SourceByte);
    auto* r2 = new CountingRenderer(kSubtypeA, SourceByte);
    Join(Add(new TestSource(shortRun), u"Short"), Add(r1, u"R1"));
    Join(Add(new TestSource(longRun), u"Long"), Add(r2, u"R2"));
    // The second run shows that Stop clears the end-of-stream state, so completion can be reported
    // again.
    for (int run = 0; run < 2; ++run) {
        r1->ResetCount();
        r2->ResetCount();
        ASSERT_EQ(control_->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(events_->WaitForCompletion(20000, &code), S_OK) << "run " << run;
        EXPECT_EQ(code, EC_COMPLETE);
        // The wait above leaves the event in the queue; it is taken here so that the check for a
        // second one starts from an empty queue.
        ASSERT_TRUE(NextEvent(EC_COMPLETE));
        EXPECT_EQ(r1->Count(), 2);
        EXPECT_EQ(r2->Count(), 6);
        LONG c;
        LONG_PTR a, b;
        EXPECT_EQ(events_->GetEvent(&c, &a, &b, 0), E_ABORT) << "a second EC_COMPLETE";
        ASSERT_EQ(control_->Stop(), S_OK);
    }
}

TEST_F(StreamingTest, RendererWaitsForPresentationTime) {
    auto* clockObject = new ManualClock;
    ComPtr<IReferenceClock> clock;
    clockObject->NonDelegatingQueryInterface(IID_IReferenceClock, clock.PutVoid());
    ASSERT_EQ(graph_.As<IMediaFilter>()->SetSyncSource(clock.Get()), S_OK);
    // Must come before Run: the stream's time zero is the clock's time at the start, so frame n is
    // due at 5 s + n x 100 ms.
    clockObject->Advance(5 * UNITS);  // the run starts at 5 s

    SourceOptions options;
    options.frameTime = 100 * MILLISECONDS;
    auto* render = new CountingRenderer(kSubtypeA, nullptr, options.frameTime);
    Join(Add(new TestSource(options), u"Source"), Add(render, u"Render"));
    ASSERT_EQ(control_->Run(), S_OK);

    // Frame 0 is due at once; frame 1 waits for 5.1 s on the clock.
    ASSERT_TRUE(render->WaitForFrames(1));
    // Seeing the advise proves that the renderer is waiting for frame 1; the count alone could be
    // 1 merely because the thread was slow.
    ASSERT_TRUE(clockObject->WaitForAdvise(5 * UNITS + 100 * MILLISECONDS));
    EXPECT_EQ(render->Count(), 1);
    clockObject->Advance(5 * UNITS + 100 * MILLISECONDS);
    ASSERT_TRUE(render->WaitForFrames(2));
    ASSERT_TRUE(clockObject->WaitForAdvise(5 * UNITS + 200 * MILLISECONDS));

    // Stop ends the wait without the clock moving.
    ASSERT_EQ(control_->Stop(), S_OK);
    // The advise for 5.2 s was still pending, so Stop has to withdraw it.
    EXPECT_EQ(clockObject->PendingAdvises(), 0u);
    EXPECT_EQ(render->badFrames, 0);
}

}  // namespace
