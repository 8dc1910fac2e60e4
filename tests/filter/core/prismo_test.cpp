/*
 * Tests CPrismo both by direct calls on a lone filter and by streaming through a graph. For
 * streaming, a Chain connects a pattern source, the filter and a renderer that keeps the last
 * frame; a test sets a mode through IEffect, runs the graph, waits for frames, and compares the
 * result with the numbered pattern or with an effect computed again here. The face detector is
 * replaced by static functions, and the Flash renderer and the file loader by objects the test
 * controls. Detector counters and the Flash renderer are shared by the whole process, so tests
 * compare counter differences and unset the renderer at the end.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/flash_renderer.h"
#include "core/module_state.h"
#include "core/prismo.h"
#include "flash/flash_render.h"
#include "flash/swf_writer.h"
#include "effects/dispatch.h"
#include "effects/raster.h"
#include "platform/threads.h"
#include "test_graph.h"

using namespace prismo_test;

namespace {

// A face detector that always reports one face at a fixed half-size place.
struct FakeDetector {
    // These counts run on from test to test, so a test must note the value first and check the
    // change. They are atomic because the filter calls the detector from its own thread while the
    // test polls.
    static inline std::atomic<int> initialized{0}, processed{0}, uninitialized{0};
    static inline int width = 0, height = 0;
    static int Initialize(int w, int h, const char*) {
        width = w, height = h;
        ++initialized;
        return 0;
    }
    static void SetBmpData(unsigned char*) {}
    // The return value is the number of faces: a 1 here makes the filter go on to use the position
    // from GetFacePos().
    static int Process() {
        ++processed;
        return 1;
    }
    // The numbers are in the detector's half-size picture as x, y, width, height: 40, 30, 30, 30
    // means 80, 60, 60, 60 in a 320 x 240 frame.
    static void GetFacePos(int* r) {
        r[0] = 40, r[1] = 30, r[2] = 30, r[3] = 30;
    }
    static void Uninitialize() { ++uninitialized; }
    static lumora::face::FaceApi Api() {
        return {&Initialize, &SetBmpData, &Process, &GetFacePos, &Uninitialize};
    }
};

ComPtr<CPrismo> NewFilter(lumora::overlay::FrameLoaders loaders = {}) {
    // Starts as a failure, so the check below passes only if the constructor itself writes S_OK.
    HRESULT hr = E_FAIL;
    auto* f = new CPrismo(nullptr, &hr, FakeDetector::Api(), std::move(loaders));
    EXPECT_EQ(hr, S_OK);
    return ComPtr<CPrismo>(f);  // the graph holds it through IBaseFilter
}

IBaseFilter* AsFilter(CPrismo* f) { return static_cast<IBaseFilter*>(static_cast<CBaseFilter*>(f)); }
IEffect* AsEffect(CPrismo* f) { return static_cast<IEffect*>(f); }

// test source -> CPrismo -> capture renderer, in a filter graph.
struct Chain {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    // The plain pointers give access to the test classes' own members; the ComPtr beside each one
    // holds the reference that keeps the object alive.
    TestSource* source = nullptr;
    ComPtr<IBaseFilter> sourceRef;
    ComPtr<CPrismo> prismo;
    CaptureRenderer* renderer = nullptr;
    ComPtr<IBaseFilter> rendererRef;

    // Failures are reported with EXPECT because the ASSERT macros return from the function and
    // cannot be used in a constructor. A test may therefore go on with a chain that is only partly
    // connected.
    Chain(int w, int h, bool fixedSize = true, lumora::overlay::FrameLoaders loaders = {}) {
        EXPECT_EQ(CreateInstance(CLSID_FilterGraph, &graph), S_OK);
        source = new TestSource(w, h, fixedSize);
        sourceRef = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(source));
        prismo = NewFilter(std::move(loaders));
        HRESULT hr = S_OK;
        renderer = new CaptureRenderer(&hr);
        rendererRef = ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(renderer));
        EXPECT_EQ(AddAndConnect(graph.Get(), {sourceRef.Get(), AsFilter(prismo.Get()), rendererRef.Get()}),
                  S_OK);
        // Unclocked: frames flow as fast as they are made.
        graph.As<IMediaFilter>()->SetSyncSource(nullptr);
        control = graph.As<IMediaControl>();
    }
    // Stops the graph before the members are released, also when a failed ASSERT leaves the test
    // early with the graph still running.
    ~Chain() {
        if (control) control->Stop();
    }
    static ComPtr<IPin> Pin(IBaseFilter* f, PIN_DIRECTION dir) { return FirstPin(f, dir); }
};

class PrismoTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

// ---------------------------------------------------------------------------
// Media types
// ---------------------------------------------------------------------------
TEST_F(PrismoTest, InputTypesAreCheckedInOrder) {
    auto filter = NewFilter();
    struct Case {
        const char* name;
        std::function<void(CMediaType&)> change;
        HRESULT expected;
    };
    // Each entry makes one change to a type that is accepted as it stands, so the expected code
    // belongs to that change alone. VIDEOINFOHEADER is 88 bytes long, which makes the 87-byte
    // format one byte too short to be read.
    const Case cases[] = {
        {"rgb24", [](CMediaType&) {}, S_OK},
        {"rgb32", [](CMediaType& m) { m.SetSubtype(&MEDIASUBTYPE_RGB32); }, E_FAIL},
        {"yuy2", [](CMediaType& m) { m.SetSubtype(&MEDIASUBTYPE_YUY2); }, E_FAIL},
        {"audio", [](CMediaType& m) { m.SetType(&MEDIATYPE_Audio); }, E_FAIL},
        {"16 bits", [](CMediaType& m) {
             reinterpret_cast<VIDEOINFOHEADER*>(m.Format())->bmiHeader.biBitCount = 16;
         }, E_FAIL},
        // The format-type test comes before the subtype is looked at.
        {"videoinfo2 yuy2", [](CMediaType& m) {
             m.SetFormatType(&FORMAT_VideoInfo2);
             m.SetSubtype(&MEDIASUBTYPE_YUY2);
         }, E_INVALIDARG},
        {"short format", [](CMediaType& m) { m.ReallocFormatBuffer(87); }, E_INVALIDARG},
        {"top-down", [](CMediaType& m) {
             reinterpret_cast<VIDEOINFOHEADER*>(m.Format())->bmiHeader.biHeight = -240;
         }, E_FAIL},
        {"zero width", [](CMediaType& m) {
             reinterpret_cast<VIDEOINFOHEADER*>(m.Format())->bmiHeader.biWidth = 0;
         }, E_FAIL},
    };
    for (const Case& c : cases) {
        // Built anew for each case; otherwise the changes would add up and a later case could fail
        // for an earlier reason.
        CMediaType mt = Rgb24Type(320, 240);
        c.change(mt);
        EXPECT_EQ(filter->CheckInputType(&mt), c.expected) << c.name;
    }
    EXPECT_EQ(filter->CheckInputType(nullptr), E_POINTER);
}

TEST_F(PrismoTest, TransformNeedsByteEqualBitmapHeaders) {
    auto filter = NewFilter();
    CMediaType in = Rgb24Type(320, 240), out = Rgb24Type(320, 240);
    EXPECT_EQ(filter->CheckTransform(&in, &out), S_OK);
    // Only the sign of the output's height differs, so the size is the same but the row order is
    // not; a copy between the two would turn the picture upside down.
    reinterpret_cast<VIDEOINFOHEADER*>(out.Format())->bmiHeader.biHeight = -240;
    EXPECT_EQ(filter->CheckTransform(&in, &out), E_INVALIDARG);
    CMediaType other = Rgb24Type(320, 240);
    other.SetFormatType(&FORMAT_VideoInfo2);
    EXPECT_EQ(filter->CheckTransform(&in, &other), E_INVALIDARG);
    CMediaType rgb32 = Rgb24Type(320, 240);
    rgb32.SetSubtype(&MEDIASUBTYPE_RGB32);
    EXPECT_EQ(filter->CheckTransform(&rgb32, &out), E_FAIL);  // the input's own failure
    EXPECT_EQ(filter->CheckTransform(nullptr, &out), E_POINTER);
    EXPECT_EQ(filter->CheckTransform(&in, nullptr), E_POINTER);
}

TEST_F(PrismoTest, OutputTypeAndBuffersNeedAConnectedInput) {
    auto filter = NewFilter();
    CMediaType mt;
    // The output type is derived from the input connection, so before there is one the answer is
    // an error and not an empty list.
    EXPECT_EQ(filter->GetMediaType(0, &mt), E_UNEXPECTED);
    ALLOCATOR_PROPERTIES props;
    EXPECT_EQ(filter->DecideBufferSize(nullptr, &props), E_POINTER);
}

TEST_F(PrismoTest, ConnectedFilterOffersItsInputTypeAndAsksForOneBuffer) {
    // Runs with both values of `fixedSize`, since the buffer size asked for is found differently
    // in the two cases.
    for (bool fixedSize : {true, false}) {
        Chain chain(320, 240, fixedSize);
        CPrismo* f = chain.prismo.Get();
        EXPECT_EQ(f->FrameWidth(), 320);
        EXPECT_EQ(f->FrameHeight(), 240);

        CMediaType mt;
        // There is a single type at position 0: a negative index is an error, while 1 is the
        // normal end of the list, a success code that ends an enumeration.
        EXPECT_EQ(f->GetMediaType(-1, &mt), E_INVALIDARG);
        EXPECT_EQ(f->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(f->GetMediaType(0, nullptr), E_POINTER);
        ASSERT_EQ(f->GetMediaType(0, &mt), S_OK);
        EXPECT_TRUE(mt == Rgb24Type(320, 240, fixedSize));

        HRESULT hr = S_OK;
        ComPtr<IMemAllocator> alloc;
        ASSERT_EQ(CMemAllocator::CreateInstance(nullptr, IID_IMemAllocator, alloc.PutVoid()), S_OK);
        ALLOCATOR_PROPERTIES props;
        ASSERT_EQ(f->DecideBufferSize(alloc.Get(), &props), S_OK);
        ALLOCATOR_PROPERTIES granted;
        alloc->GetProperties(&granted);
        EXPECT_EQ(granted.cBuffers, 1);
        // A fixed-size frame takes 960 bytes a row times 240 rows, 230400 bytes; when `fixedSize`
        // is false the filter asks for 100000 bytes.
        EXPECT_EQ(granted.cbBuffer, fixedSize ? Stride(320) * 240 : 100000) << fixedSize;
        (void)hr;
    }
}

// ---------------------------------------------------------------------------
// IEffect
// ---------------------------------------------------------------------------
TEST_F(PrismoTest, ZoomWindowMovesInsideTheFrame) {
    Chain chain(320, 240);
    IEffect* e = AsEffect(chain.prismo.Get());
    using R = lumora::face::Rect;
    // The zoom is a percentage: 200 halves 320 x 240 to 160 x 120, and centring gives (320 - 160)
    // / 2 = 80 and (240 - 120) / 2 = 60.
    ASSERT_EQ(e->SetZoom(200), S_OK);
    EXPECT_EQ(chain.prismo->ZoomWindow(), (R{80, 60, 160, 120}));
    // Three moves take x from 80 to 95, so one move is 5 pixels.
    for (int i = 0; i < 3; ++i) e->MoveZoomRight();
    EXPECT_EQ(chain.prismo->ZoomWindow().x, 95);
    // Twenty more moves would reach 195, but x stops at 320 - 160 = 160.
    for (int i = 0; i < 20; ++i) e->MoveZoomRight();
    EXPECT_EQ(chain.prismo->ZoomWindow().x, 160);  // x + w stays within the width
    // Forty moves of 5 pixels are 200, more than the 160 there are to the left edge, so the window
    // is pressed against the corner and must not go negative.
    for (int i = 0; i < 40; ++i) e->MoveZoomLeft(), e->MoveZoomUp();
    EXPECT_EQ(chain.prismo->ZoomWindow(), (R{0, 0, 160, 120}));
    for (int i = 0; i < 40; ++i) e->MoveZoomDown();
    EXPECT_EQ(chain.prismo->ZoomWindow().y, 120);
    e->CenterZoom();
    EXPECT_EQ(chain.prismo->ZoomWindow(), (R{80, 60, 160, 120}));
    // A window larger than the picture is refused and the old one kept.
    for (int bad : {99, 0, -200}) {
        EXPECT_EQ(e->SetZoom(bad), E_INVALIDARG) << bad;
        EXPECT_EQ(chain.prismo->ZoomWindow(), (R{80, 60, 160, 120}));
    }
    // The divisions round down: 320 * 100 / 300 is 106 and 240 * 100 / 300 is 80, which leaves x =
    // (320 - 106) / 2 = 107 and y = 80.
    EXPECT_EQ(e->SetZoom(300), S_OK);
    EXPECT_EQ(chain.prismo->ZoomWindow(), (R{107, 80, 106, 80}));
}

TEST_F(PrismoTest, EffectTypeIsStoredAsGiven) {
    auto filter = NewFilter();
    IEffect* e = AsEffect(filter.Get());
    // Values far outside the known modes, even a negative one, are accepted and read back
    // unchanged, so code that acts on the mode must cope with any integer.
    for (int type : {0, 5, 21, 22, 49, 53, 54, 1000, -3}) {
        ASSERT_EQ(e->SetEffectType(type), S_OK);
        int got = -99;
        EXPECT_EQ(e->GetEffectType(&got), S_OK);
        EXPECT_EQ(got, type);
        // Starts as neither 0 nor 1, so a call that succeeds without writing its answer is
        // noticed.
        uint8_t on = 7;
        EXPECT_EQ(e->IsZoomEnabled(&on), S_OK);
        EXPECT_EQ(on, type == 53 ? 1 : 0) << type;
    }
    EXPECT_EQ(e->GetEffectType(nullptr), E_FAIL);
}

TEST_F(PrismoTest, MagicMirrorAndTrackerRestartTheirAnimation) {
    auto filter = NewFilter();
    IEffect* e = AsEffect(filter.Get());
    // Only 6 and 21 set the step counter to 1; no frame runs, so nothing else moves it.
    const std::pair<int, unsigned> steps[] = {{5, 0u}, {0, 0u}, {6, 1u}, {0, 1u}, {21, 1u}, {53, 1u}};
    // The entries run in order on one filter, and the counter carries over: 6 sets it to 1, and
    // the change to 0 after it leaves it at 1.
    for (auto [type, expected] : steps) {
        e->SetEffectType(type);
        EXPECT_EQ(filter->ZoomStepCounter(), expected) << type;
    }
}

TEST_F(PrismoTest, FirstFrameIsRoutedByExtension) {
    auto filter = NewFilter();
    IEffect* e = AsEffect(filter.Get());
    // A fill value to recognise later: if any call in the loop wrote to the buffer, the comparison
    // at the end would fail.
    std::vector<uint8_t> buffer(16 * 16 * 3, 0xAB);
    struct Case {
        const char16_t* path;
        HRESULT expected;
    };
    // The extension decides whatever its case, and a GIF or SWF file that is not there still gives
    // S_OK. In the last case the dot belongs to the folder, so the file has no extension and is
    // refused.
    for (Case c : {Case{u"missing.GIF", S_OK}, Case{u"missing.gif", S_OK},
                   Case{u"missing.Swf", S_OK}, Case{u"frame.bmp", E_FAIL},
                   Case{u"no-extension", E_FAIL}, Case{u"dir.gif/file", E_FAIL}}) {
        EXPECT_EQ(e->GetFirstFrame(c.path, 16, 16, buffer.data(), 0, 0, 0), c.expected)
            << WideToUtf8(c.path);
    }
    EXPECT_EQ(e->GetFirstFrame(nullptr, 16, 16, buffer.data(), 0, 0, 0), E_FAIL);
    // A thumbnail that could not be made leaves the caller's buffer alone.
    EXPECT_EQ(buffer, std::vector<uint8_t>(16 * 16 * 3, 0xAB));
}

// The GIF thumbnail touches nothing of the filter's: it is made while the
// streaming thread holds the filter lock.
TEST_F(PrismoTest, GifThumbnailNeedsNoFilterLock) {
    // A 1 x 1 GIF whose one pixel is white.
    const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,
                           255, 255, 255, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0,
                           2, 2, 'D', 1, 0, ';'};
    const std::string path = testing::TempDir() + "prismo-thumbnail.gif";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(gif, 1, sizeof gif, f);
    std::fclose(f);
    auto filter = NewFilter();
    IEffect* e = AsEffect(filter.Get());
    std::vector<uint8_t> buffer(2 * 2 * 3, 0);
    const std::u16string widePath = Utf8ToWide(path);
    std::promise<HRESULT> done;
    std::thread gui;
    {
        // Taken on this thread while another one asks for the thumbnail. If GetFirstFrame() wanted
        // the same lock, it could not finish before this block ends and the wait below would run
        // out.
        CAutoLock lock(&lumora::prismo::ModuleFilterLock());
        gui = std::thread([&] {
            done.set_value(e->GetFirstFrame(widePath.c_str(), 2, 2, buffer.data(), 0, 0, 0));
        });
        // An EXPECT, so that a failure still leaves the block, frees the lock and reaches the
        // join; returning early with the thread still joinable would end the whole program.
        EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    gui.join();
    // The one white pixel is scaled up to 2 x 2. The buffer is 12 bytes, rows of 6 without
    // padding, and each byte must have been written.
    EXPECT_EQ(buffer, std::vector<uint8_t>(2 * 2 * 3, 255));
    std::remove(path.c_str());
}

TEST_F(PrismoTest, FailedFrameLoadKeepsTheMode) {
    auto filter = NewFilter();
    IEffect* e = AsEffect(filter.Get());
    // Any mode other than the frame modes would do; it only has to be recognisable after the
    // failed loads.
    e->SetEffectType(12);
    EXPECT_EQ(e->SetStaticFrame(u"/nonexistent/frame.bmp", 0, 0), E_FAIL);
    EXPECT_EQ(e->SetGifFrame(u"/nonexistent/frame.gif", 0, 0), E_FAIL);
    EXPECT_EQ(e->SetStaticFrame(nullptr, 0, 0), E_FAIL);
    int type = 0;
    e->GetEffectType(&type);
    EXPECT_EQ(type, 12);
    // Flash always succeeds; without a movie the picture stays plain.
    EXPECT_EQ(e->SetFlashFrame(u"/nonexistent/movie.swf", 0, 0), S_OK);
    e->GetEffectType(&type);
    EXPECT_EQ(type, 52);
}

// Records what the filter asks of the Flash renderer.
class FakeFlash : public lumora::flash::FlashRenderer {
public:
    void Prepare() override { ++prepared; }
    std::shared_ptr<const lumora::flash::Movie> ReadMovie(const std::string& path) override {
        ++read;
        // The name alone decides: a path that ends in "ok.swf" gives an empty movie, any other
        // gives null, which Load() then refuses. No file is opened.
        return path.ends_with("ok.swf") ? std::make_shared<const lumora::flash::Movie>() : nullptr;
    }
    bool Load(std::shared_ptr<const lumora::flash::Movie> movie, int, int) override {
        return movie != nullptr;
    }
    uint8_t* CreatePicture(int w, int h) override {
        // The fake owns the pixels, and the pointer it hands out is good until the next
        // CreatePicture() call replaces them.
        picture.assign(static_cast<size_t>(Stride(w)) * h, 0);
        return picture.data();
    }
    void SetBackground(uint32_t) override {}
    void Redraw() override { ++redraws; }
    void Stop() override { ++stopped; }
    HRESULT Thumbnail(const std::string&, int, int, uint8_t* buffer) override {
        // A mark in the first byte, by which a test can tell that the thumbnail came from this
        // renderer.
        buffer[0] = 42;
        return S_OK;
    }
    // Atomic because the redraws arrive from the filter's timer while the test thread polls the
    // count.
    std::atomic<int> prepared{0}, redraws{0}, stopped{0}, read{0};
    std::vector<uint8_t> picture;
};

TEST_F(PrismoTest, LeavingFlashModeStopsItsTimerOnce) {
    FakeFlash flash;
    // The module keeps a plain pointer to this local object, so it must be set back to null before
    // the test returns, or later tests would reach a dead renderer.
    lumora::flash::SetModuleFlashRenderer(&flash);
    auto filter = NewFilter();
    IEffect* e = AsEffect(filter.Get());
    ASSERT_EQ(e->SetFlashFrame(u"movie-ok.swf", 0, 0), S_OK);
    EXPECT_TRUE(filter->FlashTimerRunning());
    // Waits for two ticks, not one, to show that the timer repeats; gives up after 1000 sleeps of
    // 5 ms, about five seconds.
    for (int i = 0; i < 1000 && flash.redraws < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(flash.redraws, 2);
    // A new movie replaces the old one: the first timer stops before the next starts.
    ASSERT_EQ(e->SetFlashFrame(u"other-ok.swf", 0, 0), S_OK);
    EXPECT_EQ(flash.stopped, 1);
    EXPECT_EQ(flash.prepared, 2);
    ASSERT_EQ(e->SetEffectType(0), S_OK);
    EXPECT_FALSE(filter->FlashTimerRunning());
    // The second stop comes from leaving the mode; the first came from replacing the movie.
    EXPECT_EQ(flash.stopped, 2);
    // Leaving a mode that is not Flash does not stop the renderer again.
    ASSERT_EQ(e->SetEffectType(5), S_OK);
    EXPECT_EQ(flash.stopped, 2);
    // ".swf" thumbnails come from the renderer.
    uint8_t buffer[4 * 4 * 3] = {};
    // The upper-case extension is routed to the renderer too, and no movie has to be loaded or
    // playing for it.
    EXPECT_EQ(e->GetFirstFrame(u"movie.SWF", 4, 4, buffer, 0, 0, 0), S_OK);
    EXPECT_EQ(buffer[0], 42);
    lumora::flash::SetModuleFlashRenderer(nullptr);
}

// Mode 52 with our own player: the movie's non-black pixels over the video.
TEST_F(PrismoTest, FlashFrameDrawsTheMovieOverTheVideo) {
    using namespace lumora::flash;
    SwfWriter movie(32, 24, 30);
    ShapeBuilder shape(3);
    // SWF coordinates are in twips, 20 to a pixel, so this fills the left 16 of 32 columns over
    // the full height of 24 with red and leaves the right half to the background.
    shape.Rectangle(0, 0, 16 * 20, 24 * 20, shape.AddFill(SolidFill({255, 0, 0, 255})));
    movie.DefineShape(1, shape);
    movie.PlaceObject2(PlaceAt(1, 1));
    movie.ShowFrame();
    const std::string path = ::testing::TempDir() + "prismo_flash_ok.swf";
    const auto bytes = movie.Finish(Compression::kZlib);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    CFlashRender render;
    SetModuleFlashRenderer(&render);
    {
        // The inner block destroys the chain, and with it the filter, before the renderer is unset
        // and goes out of scope.
        Chain chain(32, 24);
        IEffect* e = AsEffect(chain.prismo.Get());
        ASSERT_EQ(e->SetFlashFrame(Utf8ToWide(path).c_str(), 0, 0), S_OK);
        ASSERT_EQ(chain.control->Run(), S_OK);
        // The picture reaches the filter on a redraw tick: wait for red output.
        bool red = false;
        // Limits the whole wait by time, since the number of frames that pass before the first
        // redraw is not known: the graph runs unclocked.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!red && std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(chain.renderer->WaitFrames(1));
            const std::vector<uint8_t> last = chain.renderer->Last();
            // Pixels are stored blue, green, red, so 0, 0, 255 is red. The first pixel is in
            // column 0, which the rectangle covers from top to bottom, so the row order does not
            // matter here.
            red = last.size() >= 3 && last[0] == 0 && last[1] == 0 && last[2] == 255;
        }
        EXPECT_TRUE(red);
        chain.control->Stop();
        const std::vector<uint8_t> last = chain.renderer->Last();
        // The right half, black in the movie, keeps the video.
        EXPECT_FALSE(last[20 * 3] == 0 && last[20 * 3 + 1] == 0 && last[20 * 3 + 2] == 255);
        ASSERT_EQ(e->SetEffectType(0), S_OK);
        EXPECT_EQ(render.picture_bytes(), 0u);  // leaving Flash mode closed the movie
    }
    SetModuleFlashRenderer(nullptr);
    std::remove(path.c_str());
}

TEST_F(PrismoTest, PagesAreTheEffectThenTheZoomPage) {
    auto filter = NewFilter();
    CAUUID pages;
    ASSERT_EQ(filter->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 2u);
    EXPECT_EQ(pages.pElems[0], CLSID_PrismoEffectPage);
    EXPECT_EQ(pages.pElems[1], CLSID_PrismoZoomPage);
    // The array was allocated for the caller, who has to free it with CoTaskMemFree.
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(filter->GetPages(nullptr), E_POINTER);

    ComPtr<IEffect> effect;
    // Starts from IEffect and asks it for the other interfaces, as a settings window would: they
    // must all be reachable from one another on the same object.
    EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IEffect, effect.PutVoid()), S_OK);
    ComPtr<ISpecifyPropertyPages> spp;
    EXPECT_EQ(effect.As(&spp), S_OK);
    ComPtr<IBaseFilter> base;
    EXPECT_EQ(effect.As(&base), S_OK);
}

// ---------------------------------------------------------------------------
// Streaming
// ---------------------------------------------------------------------------
std::vector<uint8_t> Pattern(int w, int h, unsigned n) {
    // Drawn by the same FillPattern() as the source's frames, so equality means an untouched copy,
    // padding bytes included.
    std::vector<uint8_t> p(static_cast<size_t>(Stride(w)) * h);
    FillPattern(p.data(), w, h, n);
    return p;
}

// The frame number of a rendered pattern frame (its first byte is n * 11).
unsigned FrameNumberOf(const std::vector<uint8_t>& frame, int w, int h) {
    // Tries the numbers from 0 up and returns the first whose whole picture is equal, or ~0u when
    // none is. The callers use it mainly as a test that the frame is an unchanged pattern.
    for (unsigned n = 0; n < 100000; ++n)
        if (Pattern(w, h, n) == frame) return n;
    return ~0u;
}

TEST_F(PrismoTest, StreamsCopiesAndEffectsInPlace) {
    // 322 pixels take 966 bytes, padded to 968, so code that takes width * 3 for the row length
    // drifts by two bytes a row. The odd height also tests the halving in the zoom part.
    const int w = 322, h = 241;  // rows with padding
    Chain chain(w, h);
    IEffect* e = AsEffect(chain.prismo.Get());
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(chain.renderer->WaitFrames(3));
    chain.control->Stop();
    std::vector<uint8_t> last = chain.renderer->Last();
    ASSERT_NE(FrameNumberOf(last, w, h), ~0u) << "mode 0 passes the picture unchanged";
    EXPECT_TRUE(chain.renderer->timesIncreasing_);

    // Invert: every pixel byte becomes 255 - byte, padding aside.
    e->SetEffectType(5);
    // The same chain is run again after a stop, so this also shows that the graph restarts without
    // being connected anew.
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(chain.renderer->WaitFrames(3));
    chain.control->Stop();
    last = chain.renderer->Last();
    std::vector<uint8_t> inverted = last;
    // Inverting twice gives the first picture back, so the effect is applied once more here and
    // the result is looked up among the plain patterns. The mirror state is needed just to build
    // the context.
    lumora::effects::MagicMirrorState mirror;
    auto context = lumora::effects::ModuleEffectContext(mirror);
    lumora::effects::ApplyPictureEffect(5, inverted, w, h, context);  // back to the original
    EXPECT_NE(FrameNumberOf(inverted, w, h), ~0u);

    // Zoom: the window scaled to the whole frame.
    e->SetEffectType(53);
    ASSERT_EQ(chain.control->Run(), S_OK);
    // Must come after Run(), because starting in mode 53 sets the window back to the whole picture
    // and would undo an earlier zoom.
    e->SetZoom(200);
    ASSERT_TRUE(chain.renderer->WaitFrames(5));
    chain.control->Stop();
    last = chain.renderer->Last();
    bool matched = false;
    // Which source frame was rendered last is not known, so the zoom is computed for each frame
    // made so far until one matches.
    for (unsigned n = 0; n < chain.source->stream_->frames_ && !matched; ++n) {
        std::vector<uint8_t> expected = Pattern(w, h, n);
        // The same arithmetic as the filter's window at 200 percent: 161 x 120 at x = (322 - 161)
        // / 2 = 80 and y = (241 - 120) / 2 = 60, all rounded down.
        lumora::effects::CropAndScale(expected, w, h, (w - w / 2) / 2, (h - h / 2) / 2, w / 2, h / 2);
        matched = expected == last;
    }
    EXPECT_TRUE(matched);
}

// With no effect the input sample itself goes on (its allocator has as many
// buffers as ours); with an effect the picture is changed in a buffer of ours.
TEST_F(PrismoTest, NoEffectPassesTheInputSampleOn) {
    const int w = 64, h = 48;
    Chain chain(w, h);
    // The second 0 checks that passing samples on is taken up again after an effect had moved the
    // pictures to the filter's own buffer.
    for (const int type : {0, 5, 0}) {
        SCOPED_TRACE(type);
        AsEffect(chain.prismo.Get())->SetEffectType(type);
        ASSERT_EQ(chain.control->Run(), S_OK);
        ASSERT_TRUE(chain.renderer->WaitFrames(3));
        chain.control->Stop();
        // Compares where the rendered bytes lie, not what they are: they must be in the source's
        // buffer in mode 0 and outside it in mode 5.
        EXPECT_EQ(type == 0, chain.source->stream_->IsOurBuffer(chain.renderer->LastBits()));
        std::vector<uint8_t> last = chain.renderer->Last();
        if (type == 5) {
            lumora::effects::MagicMirrorState mirror;
            auto context = lumora::effects::ModuleEffectContext(mirror);
            lumora::effects::ApplyPictureEffect(5, last, w, h, context);  // back to the original
        }
        EXPECT_NE(FrameNumberOf(last, w, h), ~0u);
    }
}

TEST_F(PrismoTest, RestartShowsTheWholePictureAgainInZoomMode) {
    Chain chain(320, 240);
    IEffect* e = AsEffect(chain.prismo.Get());
    e->SetEffectType(53);
    ASSERT_EQ(chain.control->Run(), S_OK);
    // Leaves a small window behind, 128 x 96 at 250 percent, which the next start has to discard.
    e->SetZoom(250);
    chain.control->Stop();
    ASSERT_EQ(chain.control->Run(), S_OK);
    EXPECT_EQ(chain.prismo->ZoomWindow(), (lumora::face::Rect{0, 0, 320, 240}));
    ASSERT_TRUE(chain.renderer->WaitFrames(2));
    chain.control->Stop();
    // With the window as large as the frame, the zoom must give the picture back byte for byte and
    // not a rescaled one.
    EXPECT_NE(FrameNumberOf(chain.renderer->Last(), 320, 240), ~0u);
}

TEST_F(PrismoTest, FacePathUsesTheDetectionThread) {
    Chain chain(320, 240);
    IEffect* e = AsEffect(chain.prismo.Get());
    const int before = FakeDetector::initialized, processedBefore = FakeDetector::processed;
    e->SetEffectType(2);  // a frame around the face
    ASSERT_EQ(chain.control->Run(), S_OK);
    // Checked without waiting: the detector must have been initialised by the time Run() returns.
    EXPECT_EQ(FakeDetector::initialized, before + 1);
    // Half of 320 x 240: the detector works on a reduced picture, and its positions have to be
    // doubled before they are drawn.
    EXPECT_EQ(FakeDetector::width, 160);
    EXPECT_EQ(FakeDetector::height, 120);
    // Detection runs beside the video, so frames alone prove nothing; this polls until a picture
    // has been processed, for at least 2000 sleeps of 1 ms before giving up.
    for (int i = 0; i < 2000 && FakeDetector::processed == processedBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(FakeDetector::processed, processedBefore);
    // More frames after the first detection, so that the position found can reach a rendered
    // picture.
    ASSERT_TRUE(chain.renderer->WaitFrames(3));
    const int uninitBefore = FakeDetector::uninitialized;
    chain.control->Stop();
    EXPECT_EQ(FakeDetector::uninitialized, uninitBefore + 1);
    EXPECT_FALSE(chain.prismo->IsRunning());

    // The face at (80, 60, 60, 60) full-frame, y from the top: its top row is
    // memory row 240 - 1 - 60, drawn blue.
    std::vector<uint8_t> last = chain.renderer->Last();
    // Column 90 lies inside the face's 80 to 139, clear of its corners. The bytes 255, 0, 0
    // checked below are blue, as pixels are stored blue, green, red.
    const uint8_t* px = last.data() + (239 - 60) * Stride(320) + 90 * 3;
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 0);
}

TEST_F(PrismoTest, RunFailsWhenTheDetectionThreadCannotStart) {
    Chain chain(320, 240);
    AsEffect(chain.prismo.Get())->SetEffectType(2);
    lumora::FailThreadStart(0);  // the renderer starts none, the detector's is next
    EXPECT_TRUE(FAILED(chain.control->Run()));
    // Turns the forced failure off again. The setting belongs to the thread helper and not to this
    // chain, so leaving it on would upset later thread starts.
    lumora::FailThreadStart(-1);
    // Stops the graph after the failed start so that the next Run() begins from the stopped state;
    // the filter must not be left half running.
    chain.control->Stop();
    EXPECT_FALSE(chain.prismo->IsRunning());
    ASSERT_EQ(chain.control->Run(), S_OK);
    EXPECT_TRUE(chain.prismo->IsRunning());
    ASSERT_TRUE(chain.renderer->WaitFrames(3));
    chain.control->Stop();
}

// The detector library keeps one picture size for the whole process: a
// second instance streaming at another size must neither re-initialise it
// nor tear it down when it stops.
TEST_F(PrismoTest, OneInstanceAtATimeOwnsTheDetector) {
    // Different sizes, so that the recorded width shows which instance initialised the detector:
    // 160 for the first, 320 for the second.
    Chain first(320, 240), second(640, 480);
    AsEffect(first.prismo.Get())->SetEffectType(2);
    AsEffect(second.prismo.Get())->SetEffectType(2);
    const int initialized = FakeDetector::initialized, uninitialized = FakeDetector::uninitialized;
    ASSERT_EQ(first.control->Run(), S_OK);
    ASSERT_EQ(second.control->Run(), S_OK);
    // One more and not two: the second filter started successfully but found the detector taken.
    EXPECT_EQ(FakeDetector::initialized, initialized + 1);
    EXPECT_EQ(FakeDetector::width, 160);
    EXPECT_EQ(FakeDetector::height, 120);
    // The second instance runs without detection: its pictures pass unchanged.
    ASSERT_TRUE(second.renderer->WaitFrames(3));
    EXPECT_NE(FrameNumberOf(second.renderer->Last(), 640, 480), ~0u);

    second.control->Stop();
    // The second instance did not own the detector, so its stop must leave it running for the
    // first.
    EXPECT_EQ(FakeDetector::uninitialized, uninitialized);
    const int processed = FakeDetector::processed;
    for (int i = 0; i < 5000 && FakeDetector::processed == processed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(FakeDetector::processed, processed);  // the first one still detects

    first.control->Stop();
    EXPECT_EQ(FakeDetector::uninitialized, uninitialized + 1);
    // Given back: the next instance to stream takes it over at its own size.
    ASSERT_EQ(second.control->Run(), S_OK);
    EXPECT_EQ(FakeDetector::initialized, initialized + 2);
    // Half of 640, which shows that the second instance now initialised it for its own frame size.
    EXPECT_EQ(FakeDetector::width, 320);
    second.control->Stop();
    EXPECT_EQ(FakeDetector::uninitialized, uninitialized + 2);
}

// A detector that blocks inside process() until released.
struct BlockingDetector {
    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    // Guarded by `mutex`. Once set it stays set, so calls to Process() after the release return at
    // once and the filter can be stopped.
    static inline bool released = false;
    static inline std::atomic<int> inside{0};
    static int Initialize(int, int, const char*) { return 1; }
    static void SetBmpData(unsigned char*) {}
    static int Process() {
        // Counted before the wait, so the test can see that the thread has arrived while it is
        // still blocked.
        ++inside;
        std::unique_lock lock(mutex);
        cv.wait(lock, [] { return released; });
        return 0;
    }
    static void GetFacePos(int*) {}
    static void Uninitialize() {}
};

TEST_F(PrismoTest, ASlowDetectorNeverHoldsUpFrames) {
    Chain chain(320, 240);
    HRESULT hr = S_OK;
    // Replace the chain's filter by one with the blocking detector.
    chain.control->Stop();
    auto* filter = new CPrismo(nullptr, &hr, {&BlockingDetector::Initialize, &BlockingDetector::SetBmpData,
                                              &BlockingDetector::Process, &BlockingDetector::GetFacePos,
                                              &BlockingDetector::Uninitialize});
    ComPtr<CPrismo> blocking(filter);
    IBaseFilter* old = AsFilter(chain.prismo.Get());
    // Removing a filter from the graph breaks its connections, which frees the source's and the
    // renderer's pins for the new filter. The chain still holds a reference to the old one.
    chain.graph->RemoveFilter(old);
    chain.graph->AddFilter(AsFilter(filter), u"Blocking");
    ASSERT_EQ(chain.graph->Connect(Chain::Pin(chain.sourceRef.Get(), PINDIR_OUTPUT).Get(),
                                   Chain::Pin(AsFilter(filter), PINDIR_INPUT).Get()), S_OK);
    ASSERT_EQ(chain.graph->Connect(Chain::Pin(AsFilter(filter), PINDIR_OUTPUT).Get(),
                                   Chain::Pin(chain.rendererRef.Get(), PINDIR_INPUT).Get()), S_OK);
    AsEffect(filter)->SetEffectType(1);
    ASSERT_EQ(chain.control->Run(), S_OK);
    for (int i = 0; i < 5000 && BlockingDetector::inside == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Exactly one: while the first picture is stuck, the filter must not send another call into
    // the detector.
    ASSERT_EQ(BlockingDetector::inside, 1);
    // The detector is stuck in its first picture; the video goes on.
    EXPECT_TRUE(chain.renderer->WaitFrames(100));
    {
        // Has to happen before Stop(), since the detection thread cannot end while it waits inside
        // Process(). The flag is set under the mutex so that the wake-up is not missed.
        std::lock_guard lock(BlockingDetector::mutex);
        BlockingDetector::released = true;
    }
    BlockingDetector::cv.notify_all();
    chain.control->Stop();
}

TEST_F(PrismoTest, TinyFramesPassUnchangedOnTheFacePath) {
    // Halving these sizes leaves almost nothing: 3 x 3 becomes 1 x 1, and a width of 1 becomes 0.
    // The face path must then leave the picture as it is.
    for (auto [w, h] : {std::pair{3, 3}, std::pair{1, 8}, std::pair{8, 2}}) {
        Chain chain(w, h);
        AsEffect(chain.prismo.Get())->SetEffectType(1);
        ASSERT_EQ(chain.control->Run(), S_OK);
        ASSERT_TRUE(chain.renderer->WaitFrames(6));
        chain.control->Stop();
        EXPECT_NE(FrameNumberOf(chain.renderer->Last(), w, h), ~0u) << w << "x" << h;
    }
}

TEST_F(PrismoTest, StartStopCycles) {
    Chain chain(160, 120);
    AsEffect(chain.prismo.Get())->SetEffectType(1);
    // No frame is awaited, so a stop can arrive before the detection thread has done anything.
    // Each round must still end with the filter fully stopped.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(chain.control->Run(), S_OK);
        ASSERT_EQ(chain.control->Stop(), S_OK);
        ASSERT_FALSE(chain.prismo->IsRunning());
    }
}

TEST_F(PrismoTest, SettingsChangeWhileFramesFlow) {
    Chain chain(320, 240);
    IEffect* e = AsEffect(chain.prismo.Get());
    ASSERT_EQ(chain.control->Run(), S_OK);
    std::atomic<bool> done{false};
    std::thread gui([&] {
        // Mixes plain, face and zoom modes with 60, a value beyond them. Nothing is checked about
        // the pictures; the test is that frames go on while the settings change under them.
        const int types[] = {0, 1, 2, 3, 5, 6, 9, 12, 13, 18, 20, 21, 53, 60};
        for (int i = 0; !done; ++i) {
            e->SetEffectType(types[i % std::size(types)]);
            // Runs through 100 to 299, all of them zooms the filter accepts, as values under 100
            // are refused.
            e->SetZoom(100 + i % 200);
            e->MoveZoomRight();
            e->MoveZoomDown();
        }
    });
    // An EXPECT, so that the thread is told to end and joined even when the frames do not come.
    EXPECT_TRUE(chain.renderer->WaitFrames(1000));
    done = true;
    gui.join();
    chain.control->Stop();
}

// Still-bitmap files that the test hands out: a load of "/held/X" waits until
// the test releases that path, then gives a 1 x 1 bitmap of grey level 'X'.
class HeldFiles {
public:
    lumora::overlay::FrameLoaders Loaders() {
        lumora::overlay::FrameLoaders loaders;
        // The loader keeps a pointer to this object, so the tests declare it before the chain,
        // which is then destroyed first.
        loaders.still = [this](const std::string& path) { return Load(path); };
        return loaders;
    }
    bool WaitEntered(const std::string& path, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return entered_.count(path) > 0; });
    }
    // May come before the load as well as during it: the path stays in the set, and a later load
    // of it does not wait.
    void Release(const std::string& path) {
        std::lock_guard lock(mutex_);
        released_.insert(path);
        cv_.notify_all();
    }

private:
    std::optional<lumora::overlay::LoadedOverlay> Load(const std::string& path) {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, which lets the test know that a load has begun and is being
        // held.
        entered_.insert(path);
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_.count(path) > 0; });
        lumora::overlay::LoadedOverlay bitmap;
        bitmap.kind = lumora::overlay::OverlayKind::kStill;
        bitmap.bit_count = 24;
        bitmap.width = bitmap.height = 1;
        const auto grey = static_cast<uint8_t>(path.back());
        // One pixel of 24 bits is three bytes, and the fourth pads the row to a multiple of four.
        // The level is the last character of the path, so 'A' gives 65.
        bitmap.picture = {grey, grey, grey, 0};
        return bitmap;
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> entered_, released_;
};

// Grey level of the bottom-left pixel of the next rendered frame.
int BottomLeftGrey(Chain& chain) {
    // Waits for two frames, as the first may have been on its way before the mode changed.
    if (!chain.renderer->WaitFrames(2)) return -1;
    const std::vector<uint8_t> frame = chain.renderer->Last();
    // A grey pixel gives its level; -2 means that the colours differ and -1 that no frame came, so
    // neither can be taken for a level.
    return frame.size() >= 3 && frame[0] == frame[1] && frame[1] == frame[2] ? frame[0] : -2;
}

TEST_F(PrismoTest, FramesFlowWhileAFrameFileIsRead) {
    HeldFiles files;
    Chain chain(64, 48, true, files.Loaders());
    IEffect* e = AsEffect(chain.prismo.Get());
    ASSERT_EQ(chain.control->Run(), S_OK);
    HRESULT result = E_UNEXPECTED;
    // The call runs on its own thread because it does not return until the file is released.
    // `result` is read only after the join.
    std::thread setter([&] { result = e->SetStaticFrame(u"/held/A", 0, 0); });
    ASSERT_TRUE(files.WaitEntered("/held/A", std::chrono::seconds(60)));
    // The file is still held here, so these frames can come only if the load keeps no lock that
    // streaming needs.
    EXPECT_TRUE(chain.renderer->WaitFrames(5, std::chrono::seconds(10)));
    files.Release("/held/A");
    setter.join();
    EXPECT_EQ(result, S_OK);
    int type = 0;
    e->GetEffectType(&type);
    EXPECT_EQ(type, 50);
    EXPECT_EQ(BottomLeftGrey(chain), 'A');
    chain.control->Stop();
}

// A file that is still being read when a later call arrives must not land
// after that call and undo it.
TEST_F(PrismoTest, TheLaterModeCallWinsOverASlowerLoad) {
    struct Case {
        const char* name;
        std::function<HRESULT(IEffect*)> later;
        int type;
        int grey;
    };
    const Case cases[] = {
        {"a second frame", [](IEffect* e) { return e->SetStaticFrame(u"/held/B", 0, 0); }, 50, 'B'},
        {"an effect", [](IEffect* e) { return e->SetEffectType(0); }, 0, -2},
    };
    for (const Case& c : cases) {
        HeldFiles files;
        files.Release("/held/B");  // the later file is there at once
        Chain chain(64, 48, true, files.Loaders());
        IEffect* e = AsEffect(chain.prismo.Get());
        ASSERT_EQ(chain.control->Run(), S_OK);
        std::thread first([&] { EXPECT_EQ(e->SetStaticFrame(u"/held/A", 0, 0), S_OK); });
        ASSERT_TRUE(files.WaitEntered("/held/A", std::chrono::seconds(60)));
        // Started while the first call is known to be inside its load, which fixes the order of
        // the two calls.
        std::thread later([&] { EXPECT_EQ(c.later(e), S_OK); });
        // Give the later call the chance to overtake; it must wait its turn.
        EXPECT_FALSE(files.WaitEntered("/held/B", std::chrono::milliseconds(200))) << c.name;
        // Lets the first call finish; the second takes its turn after it, so the final state must
        // be the second one's.
        files.Release("/held/A");
        first.join();
        later.join();
        int type = -1;
        e->GetEffectType(&type);
        EXPECT_EQ(type, c.type) << c.name;
        // Only a frame mode draws the test's grey pixel; after the change to mode 0 the plain
        // video is shown and the stored mode is the whole check.
        if (c.type == 50) {
            EXPECT_EQ(BottomLeftGrey(chain), c.grey) << c.name;
        }
        chain.control->Stop();
    }
}

// ---------------------------------------------------------------------------
// The sample copy
// ---------------------------------------------------------------------------
struct Samples {
    ComPtr<IMemAllocator> alloc;
    ComPtr<IMediaSample> sample;
    // Makes an allocator with a single buffer of the given size, commits it and takes that buffer,
    // so the tests can call the filter's copy without a graph.
    explicit Samples(LONG size) {
        CMemAllocator::CreateInstance(nullptr, IID_IMemAllocator, alloc.PutVoid());
        ALLOCATOR_PROPERTIES req, actual;
        req.cBuffers = 1, req.cbBuffer = size, req.cbAlign = 1;
        alloc->SetProperties(&req, &actual);
        alloc->Commit();
        alloc->GetBuffer(&sample, nullptr, nullptr, 0);
    }
    ~Samples() {
        // The buffer goes back to the allocator before the decommit, so that its memory can be
        // freed at once.
        sample = nullptr;
        alloc->Decommit();
    }
};

TEST_F(PrismoTest, SampleCopyCarriesPropertiesAndNeverOverflows) {
    auto filter = NewFilter();
    // The source sample is four times the size of the target, so a copy by the source's length
    // would write 3000 bytes too far.
    Samples in(4000), out(1000);
    BYTE* p = nullptr;
    in.sample->GetPointer(&p);
    std::memset(p, 0x5A, 4000);
    in.sample->SetActualDataLength(4000);
    REFERENCE_TIME t0 = 10, t1 = 20;
    in.sample->SetTime(&t0, &t1);
    LONGLONG m0 = 3, m1 = 4;
    in.sample->SetMediaTime(&m0, &m1);
    in.sample->SetSyncPoint(TRUE);
    in.sample->SetPreroll(FALSE);
    in.sample->SetDiscontinuity(TRUE);
    // The opposite of what the input carries, so that the check further down shows the flag was
    // really copied.
    out.sample->SetSyncPoint(FALSE);

    ASSERT_EQ(filter->Transform(in.sample.Get(), out.sample.Get()), S_OK);
    EXPECT_EQ(out.sample->GetActualDataLength(), 1000);  // cut to the buffer
    BYTE* q = nullptr;
    out.sample->GetPointer(&q);
    // The last byte that fits: the copy must fill the target completely and not stop short of its
    // end.
    EXPECT_EQ(q[999], 0x5A);
    REFERENCE_TIME s = 0, e = 0;
    EXPECT_EQ(out.sample->GetTime(&s, &e), S_OK);
    EXPECT_EQ(s, 10);
    EXPECT_EQ(e, 20);
    LONGLONG ms = 0, me = 0;
    EXPECT_EQ(out.sample->GetMediaTime(&ms, &me), S_OK);
    EXPECT_EQ(ms, 3);
    EXPECT_EQ(out.sample->IsSyncPoint(), S_OK);
    // S_FALSE is the "no" answer here, as S_OK is "yes"; both are success codes, so they have to
    // be compared by value.
    EXPECT_EQ(out.sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(out.sample->IsDiscontinuity(), S_OK);

    EXPECT_EQ(filter->Transform(nullptr, out.sample.Get()), E_POINTER);
    EXPECT_EQ(filter->Transform(in.sample.Get(), nullptr), E_POINTER);
}

// The Flash picture is module-wide and keeps the frame size it was made
// for: a filter of another size in mode 52 must not read past it.
TEST_F(PrismoTest, FlashPictureOfAnotherFrameSizeIsNotComposited) {
    using namespace lumora::flash;
    SwfWriter movie(8, 8, 30);
    ShapeBuilder shape(3);
    shape.Rectangle(0, 0, 8 * 20, 8 * 20, shape.AddFill(SolidFill({255, 0, 0, 255})));
    movie.DefineShape(1, shape);
    movie.PlaceObject2(PlaceAt(1, 1));
    movie.ShowFrame();
    const std::string path = ::testing::TempDir() + "prismo_flash_small.swf";
    const auto bytes = movie.Finish();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    CFlashRender render;
    SetModuleFlashRenderer(&render);
    {
        Chain small(8, 8);
        ASSERT_EQ(AsEffect(small.prismo.Get())->SetFlashFrame(Utf8ToWide(path).c_str(), 0, 0), S_OK);
        // Makes sure that there is a picture to misuse: without one the larger filter would show
        // plain video for the wrong reason.
        ASSERT_GT(render.picture_bytes(), 0u);
        Chain large(16, 16);
        // Set as a plain number and not through SetFlashFrame(), so the 16 x 16 filter enters mode
        // 52 while the module's picture is still the 8 x 8 one.
        ASSERT_EQ(AsEffect(large.prismo.Get())->SetEffectType(52), S_OK);
        ASSERT_EQ(large.control->Run(), S_OK);
        ASSERT_TRUE(large.renderer->WaitFrames(3));
        large.control->Stop();
        const std::vector<uint8_t> last = large.renderer->Last();
        EXPECT_NE(FrameNumberOf(last, 16, 16), ~0u) << "the plain video";
        // The small filter loaded the movie, so it leaves Flash mode here, while the renderer is
        // still set.
        ASSERT_EQ(AsEffect(small.prismo.Get())->SetEffectType(0), S_OK);
    }
    SetModuleFlashRenderer(nullptr);
    std::remove(path.c_str());
}

}  // namespace
