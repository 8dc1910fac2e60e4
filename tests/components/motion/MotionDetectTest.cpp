// "Motion Detect" as the graph manager sees it: created by class identifier,
// driven through its control interface by method position, frames pushed
// through its pins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "OutsideFilters.h"
#include "platform/base/streams.h"
#include "platform/threads.h"
#include "scene.h"
#include "test_graph.h"

namespace {

using lumora::motion::PixelLayout;
using lumora::motion::test::Encode;
using lumora::motion::test::Picture;
using lumora::motion::test::Scene;
using namespace outside_test;

// One input format, used on both sides of a test: subtype, bits and fourcc go into the media type,
// layout picks the encoder and the image size, and top_down flips both the height's sign and the
// row order. The fields of a row must agree with each other.
struct Format {
    const char* name;
    GUID subtype;
    PixelLayout layout;
    WORD bits;
    DWORD fourcc;
    bool top_down;  // RGB only
};
// YUY2 has to stay first, because the tests that need just one format take kFormats[0].
const Format kFormats[] = {
    {"YUY2", MEDIASUBTYPE_YUY2, PixelLayout::kYUY2, 16, MakeFourcc('Y', 'U', 'Y', '2'), false},
    {"UYVY", MEDIASUBTYPE_UYVY, PixelLayout::kUYVY, 16, MakeFourcc('U', 'Y', 'V', 'Y'), false},
    {"I420", MEDIASUBTYPE_I420, PixelLayout::kI420, 12, MakeFourcc('I', '4', '2', '0'), false},
    {"NV12", MEDIASUBTYPE_NV12, PixelLayout::kNV12, 12, MakeFourcc('N', 'V', '1', '2'), false},
    {"RGB24", MEDIASUBTYPE_RGB24, PixelLayout::kRGB24, 24, BI_RGB, false},
    {"RGB24 top-down", MEDIASUBTYPE_RGB24, PixelLayout::kRGB24, 24, BI_RGB, true},
    {"RGB32", MEDIASUBTYPE_RGB32, PixelLayout::kRGB32, 32, BI_RGB, false},
    {"MJPG", MEDIASUBTYPE_MJPG, PixelLayout::kMJPG, 24, MakeFourcc('M', 'J', 'P', 'G'), false},
};

constexpr int kW = 320, kH = 240;

// Counts callback calls and remembers the thread of the last one.
std::mutex g_callLock;
std::condition_variable g_called;
// Guarded by g_callLock, as is g_callThread, since the filter calls from a thread of its own.
int g_calls = 0;
std::thread::id g_callThread;
// The callback takes no context argument, so what it records has to live in globals.
void OnMotion() {
    std::lock_guard lock(g_callLock);
    ++g_calls;
    g_callThread = std::this_thread::get_id();
    g_called.notify_all();
}
int Calls() {
    std::lock_guard lock(g_callLock);
    return g_calls;
}
// Returns as soon as the count reaches n, or false after 20 seconds. It proves a lower bound only;
// a test that wants an exact number must count again once no more calls can come.
bool WaitForCalls(int n) {
    std::unique_lock lock(g_callLock);
    return g_called.wait_for(lock, std::chrono::seconds(20), [&] { return g_calls >= n; });
}

class MotionDetectTest : public ::testing::Test {
  protected:
    // Some tests call this again inside a loop, so that each case gets a new filter with default
    // settings and no learnt background.
    void SetUp() override {
        ASSERT_EQ(CreateInstance(CLSID_MotionDetect, &filter_), S_OK);
        ASSERT_EQ(filter_.As(&control_), S_OK);
        std::lock_guard lock(g_callLock);
        g_calls = 0;
    }

    // Source -> Motion Detect -> renderer for frames of `format`.
    void Build(const Format& f) {
        // Push reads this later to encode frames in the layout and row order that were agreed
        // here.
        format_ = f;
        // A negative height marks an RGB bitmap whose first row is the top one. The byte size
        // below uses kH, so it stays positive.
        const int h = f.top_down ? -kH : kH;
        // Bytes in one image: 153600 for the 16-bit YUV layouts, 115200 for the 12-bit ones,
        // 230400 for RGB24 and 307200 for RGB32. MJPG gets 0 because a compressed frame has no
        // fixed size.
        DWORD size = 0;
        switch (f.layout) {
            case PixelLayout::kYUY2:
            case PixelLayout::kUYVY:
                size = kW * kH * 2;
                break;
            case PixelLayout::kI420:
            case PixelLayout::kNV12:
                size = kW * kH * 3 / 2;
                break;
            case PixelLayout::kRGB24:
                size = DibRowBytes(kW, 24) * kH;
                break;
            case PixelLayout::kRGB32:
                size = kW * kH * 4;
                break;
            case PixelLayout::kMJPG:
                size = 0;
                break;
        }
        // The second argument, 307200, equals the largest uncompressed frame in the table, RGB32,
        // so it need not depend on the format.
        source_ = new PushSource(VideoType(f.subtype, kW, h, f.bits, f.fourcc, size), kW * kH * 4);
        sourceRef_ = Hold(source_);
        renderer_ = new KeepRenderer;
        rendererRef_ = Hold(renderer_);
        // The input side is connected first, so the filter already knows its picture type when the
        // output side is negotiated.
        ASSERT_EQ(ConnectFilters(sourceRef_.Get(), filter_.Get()), S_OK) << f.name;
        ASSERT_EQ(ConnectFilters(filter_.Get(), rendererRef_.Get()), S_OK) << f.name;
    }

    // Pushes frames [from, to) of a 30 fps stream, each drawn by `draw`.
    template <class Draw>
    void Push(int from, int to, Draw draw) {
        // The frame number is also the clock: frame 60 is stamped 2.0 s. Successive calls must
        // continue where the last one ended, or stream time would jump or run backwards.
        for (int k = from; k < to; ++k) {
            // Each frame starts from a fresh scene, so boxes leave no trail and noise does not
            // pile up.
            Picture p = Scene(kW, kH);
            draw(k, &p);
            const bool bottom_up = !format_.top_down;
            ASSERT_EQ(source_->Push(Encode(p, format_.layout, bottom_up), k * kFrameTime), S_OK);
        }
    }

    // Positions 2, 4 and 6 set level, check interval and rectangle; position 7 switches detection
    // on and comes last, so that the first check already uses these settings.
    void Detect(int level, int frequency, RECT rect, int flag) {
        ASSERT_EQ(CallAt<2>(control_.Get(), level), S_OK);
        ASSERT_EQ(CallAt<4>(control_.Get(), frequency), S_OK);
        ASSERT_EQ(CallAt<6>(control_.Get(), rect, flag), S_OK);
        ASSERT_EQ(CallAt<7>(control_.Get(), 1), S_OK);
    }

    // Reading clears the result, so a second call straight after a 1 gives 0. The -1 shows up if
    // the filter returns S_OK without writing a value.
    int Result() {
        int motion = -1;
        EXPECT_EQ(CallAt<10>(control_.Get(), &motion), S_OK);
        return motion;
    }
    // Asking for the status does not use up the result: tests read kMotionMoving here and still
    // get 1 from Result afterwards.
    int Status() {
        int status = -1;
        EXPECT_EQ(CallAt<9>(control_.Get(), &status), S_OK);
        return status;
    }

    ComPtr<IBaseFilter> filter_;
    ComPtr<IMotionDetect> control_;
    Format format_{};
    PushSource* source_ = nullptr;
    ComPtr<IBaseFilter> sourceRef_;
    KeepRenderer* renderer_ = nullptr;
    ComPtr<IBaseFilter> rendererRef_;
    // A fixed seed makes the noise repeatable. Looped cases draw on from the same sequence, so
    // reordering them changes the noise each one sees.
    std::mt19937 rng_{21};
};

// Covers rows 80 to 159. The 24-pixel box at y = 100 lies wholly inside, and the one at y = 190
// wholly below.
const RECT kMiddleBand{0, 80, 320, 160};  // the middle row of the detection panel's grid

// The lambda keeps the pointer, so the generator must outlive it, and every frame gets new noise.
auto Noisy(std::mt19937* rng) {
    return [rng](int, Picture* p) { lumora::motion::test::AddNoise(p, 4.0, rng); };
}
// A box crossing the picture along row `y`.
auto Box(int y, std::mt19937* rng) {
    return [=](int k, Picture* p) {
        // x runs from 20 to 296 in steps of 4, then wraps: frame 69 gives 20 + 276 = 296, where
        // the box just touches the right edge at 320, and frame 70 is back at 20.
        lumora::motion::test::DrawBox(p, 20 + (4 * k) % 280, y, 24, 24, 240, 250, 250);
        lumora::motion::test::AddNoise(p, 4.0, rng);
    };
}

// Needs no connected pins: settings, status and result all answer on a filter that has never seen
// a frame.
TEST_F(MotionDetectTest, SettingsByPosition) {
    int v = 0;
    EXPECT_EQ(CallAt<1>(control_.Get(), &v), S_OK);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(CallAt<3>(control_.Get(), &v), S_OK);
    EXPECT_EQ(v, 100);
    EXPECT_EQ(Status(), kMotionOff);
    EXPECT_EQ(Result(), 0);

    struct Case {
        int value;
        HRESULT level, frequency;
    };
    // Each value goes to both setters. Level accepts 1 to 10 and the interval 0 to 60000, so 0 and
    // 11 are refused by the first and taken by the second.
    const Case cases[] = {
        {-1, E_INVALIDARG, E_INVALIDARG},
        {0, E_INVALIDARG, S_OK},
        {1, S_OK, S_OK},
        {10, S_OK, S_OK},
        {11, E_INVALIDARG, S_OK},
        {60000, E_INVALIDARG, S_OK},
        {60001, E_INVALIDARG, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A refused value must leave the old one in place: after 10 is accepted, 11 fails and the
        // getter still answers 10.
        int before = 0;
        CallAt<1>(control_.Get(), &before);
        EXPECT_EQ(CallAt<2>(control_.Get(), c.value), c.level);
        CallAt<1>(control_.Get(), &v);
        EXPECT_EQ(v, c.level == S_OK ? c.value : before);
        CallAt<3>(control_.Get(), &before);
        EXPECT_EQ(CallAt<4>(control_.Get(), c.value), c.frequency);
        CallAt<3>(control_.Get(), &v);
        EXPECT_EQ(v, c.frequency == S_OK ? c.value : before);
    }

    // The rectangle comes back as four ints and its flag, put in order.
    EXPECT_EQ(CallAt<6>(control_.Get(), RECT{240, 160, 80, 0}, 7), S_OK);
    // RECT holds four 32-bit integers, so an int array has the same memory layout as the caller's
    // struct.
    int rect[4] = {};
    int flag = -1;
    EXPECT_EQ(CallAt<5>(control_.Get(), reinterpret_cast<RECT*>(rect), &flag), S_OK);
    EXPECT_EQ(rect[0], 80);
    EXPECT_EQ(rect[1], 0);
    EXPECT_EQ(rect[2], 240);
    EXPECT_EQ(rect[3], 160);
    EXPECT_EQ(flag, 1);
    // An empty rectangle outside the picture is still a valid setting, not an error.
    EXPECT_EQ(CallAt<6>(control_.Get(), RECT{-80, -80, -80, -80}, 1), S_OK);

    // The casts give CallAt a real pointer type; a bare nullptr would be passed as std::nullptr_t.
    EXPECT_EQ(CallAt<1>(control_.Get(), static_cast<int*>(nullptr)), E_POINTER);
    EXPECT_EQ(CallAt<5>(control_.Get(), static_cast<RECT*>(nullptr), &flag), E_POINTER);
    EXPECT_EQ(CallAt<9>(control_.Get(), static_cast<int*>(nullptr)), E_POINTER);
    EXPECT_EQ(CallAt<10>(control_.Get(), static_cast<int*>(nullptr)), E_POINTER);

    EXPECT_EQ(CallAt<7>(control_.Get(), 1), S_OK);
    EXPECT_EQ(Status(), kMotionLearning);
    EXPECT_EQ(CallAt<8>(control_.Get(), 1), S_OK);
    EXPECT_EQ(CallAt<11>(control_.Get(), &OnMotion), S_OK);
    // A null callback is accepted and unregisters the previous one.
    EXPECT_EQ(CallAt<11>(control_.Get(), static_cast<MotionCallback>(nullptr)), S_OK);
    EXPECT_EQ(CallAt<7>(control_.Get(), 0), S_OK);
    EXPECT_EQ(Status(), kMotionOff);
}

TEST_F(MotionDetectTest, EveryCameraFormatPassesUnchangedAndIsWatched) {
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        // The fixture has already run this once; running it per format avoids reconnecting a
        // filter that still has the last format's pins and background.
        SetUp();
        Build(f);
        Detect(1, 100, kMiddleBand, 1);
        {
            Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
            // Three seconds of noise must stay quiet before two seconds of the box count as
            // motion.
            Push(0, 90, Noisy(&rng_));
            EXPECT_EQ(Result(), 0);
            EXPECT_EQ(Status(), kMotionQuiet);
            Push(90, 150, Box(100, &rng_));
            EXPECT_EQ(Status(), kMotionMoving);
            EXPECT_EQ(Result(), 1);
        }
        const auto frames = renderer_->Frames();
        ASSERT_EQ(frames.size(), 150u);
        // A JPEG's size depends on its content, and the delivered frame has noise that this
        // reference lacks, so only raw layouts can be compared by size.
        if (f.layout != PixelLayout::kMJPG) {
            EXPECT_EQ(frames[0].size(), Encode(Scene(kW, kH), f.layout, !f.top_down).size());
        }
    }
}

TEST_F(MotionDetectTest, FramesPassByteForByte) {
    Build(kFormats[0]);
    Detect(1, 0, {}, 0);  // a check on every frame
    std::vector<std::vector<uint8_t>> sent;
    {
        Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
        for (int k = 0; k < 20; ++k) {
            Picture p = Scene(kW, kH);
            // The box moves 10 pixels a frame, so the bytes are compared while the detector has
            // something to find.
            lumora::motion::test::DrawBox(&p, 10 * k, 50, 30, 30, 0, 0, 0);
            sent.push_back(Encode(p, PixelLayout::kYUY2));
            ASSERT_EQ(source_->Push(sent.back(), k * kFrameTime), S_OK);
        }
    }
    // Compares number, order and content at once, so a dropped, repeated or swapped frame fails
    // too.
    EXPECT_EQ(renderer_->Frames(), sent);
}

TEST_F(MotionDetectTest, StillSceneWithNoiseReportsNothingForThreeHundredFrames) {
    Build(kFormats[0]);
    Detect(1, 100, kMiddleBand, 1);
    // Calls are switched on and a callback is set, otherwise the zero count at the end would prove
    // nothing.
    ASSERT_EQ(CallAt<8>(control_.Get(), 1), S_OK);
    ASSERT_EQ(CallAt<11>(control_.Get(), &OnMotion), S_OK);
    Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
    for (int second = 0; second < 10; ++second) {
        Push(second * 30, second * 30 + 30, Noisy(&rng_));
        EXPECT_EQ(Result(), 0) << "second " << second;  // polled once a second, as the panel does
    }
    EXPECT_EQ(Status(), kMotionQuiet);
    EXPECT_EQ(Calls(), 0);
}

TEST_F(MotionDetectTest, InsideTheRectangleOnlyAndNotForALightChange) {
    struct Case {
        const char* name;
        std::function<void(int, Picture*, std::mt19937*)> draw;
        int flag;
        int expect;
    };
    // The box at y = 190 appears twice, with only the flag changed, which shows that the rectangle
    // alone is what hides it.
    const Case cases[] = {
        {"box inside the watched band",
         [](int k, Picture* p, std::mt19937* r) { Box(100, r)(k, p); }, 1, 1},
        {"box below the watched band",
         [](int k, Picture* p, std::mt19937* r) { Box(190, r)(k, p); }, 1, 0},
        {"box below the band, whole picture watched",
         [](int k, Picture* p, std::mt19937* r) { Box(190, r)(k, p); }, 0, 1},
        {"light switched on",
         [](int, Picture* p, std::mt19937* r) {
             // The light changes before the noise is added, so the noise keeps the strength it had
             // while the background was learnt.
             lumora::motion::test::Relight(p, 1.35, 10, 1.0);
             lumora::motion::test::AddNoise(p, 4.0, r);
         },
         1, 0},
        {"light dimmed, whole picture",
         [](int, Picture* p, std::mt19937* r) {
             lumora::motion::test::Relight(p, 0.6, 0, 1.2);
             lumora::motion::test::AddNoise(p, 4.0, r);
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Build(kFormats[0]);
        Detect(1, 100, kMiddleBand, c.flag);
        Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
        Push(0, 60, Noisy(&rng_));
        // Confirms a quiet start, so whatever is read after the next six seconds comes from the
        // drawn change.
        ASSERT_EQ(Result(), 0);
        Push(60, 240, [&](int k, Picture* p) { c.draw(k, p, &rng_); });
        EXPECT_EQ(Result(), c.expect);
    }
}

TEST_F(MotionDetectTest, ResultStaysUntilReadAndSwitchingOnStartsAfresh) {
    Build(kFormats[0]);
    Detect(1, 100, kMiddleBand, 1);
    Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
    Push(0, 30, Noisy(&rng_));
    Push(30, 45, Box(100, &rng_));
    // The box leaves; long after the scene is quiet again the result still says so.
    Push(45, 900, Noisy(&rng_));
    EXPECT_EQ(Status(), kMotionQuiet);
    EXPECT_EQ(Result(), 1);
    EXPECT_EQ(Result(), 0);

    // This motion is deliberately left unread, so that a pending result exists when detection is
    // switched off.
    Push(900, 915, Box(100, &rng_));
    ASSERT_EQ(Status(), kMotionMoving);
    // Off and on again: the old result is gone and the scene is learnt anew.
    ASSERT_EQ(CallAt<7>(control_.Get(), 0), S_OK);
    Push(915, 930, Box(100, &rng_));
    EXPECT_EQ(Status(), kMotionOff);
    ASSERT_EQ(CallAt<7>(control_.Get(), 1), S_OK);
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(Status(), kMotionLearning);
    Push(930, 931, Noisy(&rng_));
    EXPECT_EQ(Status(), kMotionLearning);  // the first picture is the new background
}

TEST_F(MotionDetectTest, CallbackAtMostOncePerSecondOnItsOwnThread) {
    Build(kFormats[0]);
    Detect(1, 100, kMiddleBand, 1);
    ASSERT_EQ(CallAt<11>(control_.Get(), &OnMotion), S_OK);
    {
        Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
        // Pictures on motion off: motion is seen, nobody is called.
        Push(0, 60, Box(100, &rng_));
        // The read also clears the result; the switch at position 8 governs the calls only, not
        // the detection.
        EXPECT_EQ(Result(), 1);
        ASSERT_EQ(CallAt<8>(control_.Get(), 1), S_OK);
        // Four seconds of continuous motion: calls at 2.0, 3.0, 4.0 and 5.0 s.
        Push(60, 180, Box(100, &rng_));
        // Calls arrive on another thread, so all four are awaited before switching off, which
        // could otherwise overtake the last one.
        ASSERT_TRUE(WaitForCalls(4));
        // Off again: no more calls.
        ASSERT_EQ(CallAt<8>(control_.Get(), 0), S_OK);
        Push(180, 300, Box(100, &rng_));
    }
    const std::thread::id tester = std::this_thread::get_id();
    // Both pointers refer to the same filter, and its neighbours may hold it through their pins,
    // so all four are released before the final count.
    filter_ = nullptr;  // joins the callback thread
    control_ = nullptr;
    sourceRef_ = nullptr;
    rendererRef_ = nullptr;
    // Taken only after the release: OnMotion needs this lock, so holding it while the callback
    // thread is joined could deadlock. g_calls is then read directly, because Calls would lock the
    // same mutex again.
    std::lock_guard lock(g_callLock);
    EXPECT_EQ(g_calls, 4);
    EXPECT_NE(g_callThread, tester);
}

TEST_F(MotionDetectTest, CallWithoutACallbackThreadIsDroppedAndTheNextStartsIt) {
    Build(kFormats[0]);
    Detect(1, 100, kMiddleBand, 1);
    ASSERT_EQ(CallAt<11>(control_.Get(), &OnMotion), S_OK);
    const int before = Calls();
    {
        Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
        Push(0, 60, Box(100, &rng_));
        ASSERT_EQ(CallAt<8>(control_.Get(), 1), S_OK);
        // Calls fall due at 2.0, 3.0, 4.0 and 5.0 s. The first is lost rather than queued, and the
        // next one tries again to start the thread, so three arrive.
        lumora::FailThreadStart(0);  // the call at 2.0 s finds no thread
        Push(60, 180, Box(100, &rng_));
        lumora::FailThreadStart(-1);
        ASSERT_TRUE(WaitForCalls(before + 3));
    }
    filter_ = nullptr;  // joins the callback thread
    control_ = nullptr;
    sourceRef_ = nullptr;
    rendererRef_ = nullptr;
    EXPECT_EQ(Calls(), before + 3);
}

TEST_F(MotionDetectTest, RefusesTypesItCannotRead) {
    struct Case {
        const char* name;
        CMediaType type;
    };
    // Type and subtype are acceptable here, which leaves the absent format block as the only
    // reason to refuse.
    CMediaType no_format(&MEDIATYPE_Video);
    no_format.SetSubtype(&MEDIASUBTYPE_YUY2);
    // Each row breaks one thing. YUY2, for example, stores pixels in pairs that share their
    // colour, so a width of 321 cannot be represented.
    const Case cases[] = {
        {"RGB565", VideoType(MEDIASUBTYPE_RGB565, kW, kH, 16, BI_RGB, kW * kH * 2)},
        {"odd YUY2 width", VideoType(MEDIASUBTYPE_YUY2, 321, kH, 16, 0, 321 * kH * 2)},
        {"zero height", VideoType(MEDIASUBTYPE_RGB24, kW, 0, 24, BI_RGB, 1)},
        {"RGB24 with 32 bits", VideoType(MEDIASUBTYPE_RGB24, kW, kH, 32, BI_RGB, kW * kH * 4)},
        {"no format block", no_format},
    };
    ComPtr<IPin> in = FirstPin(filter_.Get(), PINDIR_INPUT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pin may refuse with S_FALSE, which is a success code, so the test compares with S_OK
        // instead of using FAILED.
        EXPECT_NE(in->QueryAccept(&c.type), S_OK);
    }
    // The counterpart to the refusals: a pin that turned everything down would pass the loop but
    // fail here.
    const CMediaType good = VideoType(MEDIASUBTYPE_YUY2, kW, kH, 16, 0, kW * kH * 2);
    EXPECT_EQ(in->QueryAccept(&good), S_OK);
}

}  // namespace
