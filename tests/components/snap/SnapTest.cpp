// "Snap" as the graph manager meets it: created by class identifier, asked
// for pictures through its control interface by method position, with frames
// pushed through its pins to a renderer behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "OutsideFilters.h"
#include "platform/threads.h"
#include "snap_files.h"
#include "test_graph.h"

namespace {

using namespace outside_test;
using snaptest::MakeFrame;
using snaptest::TempFolder;

// The block starts out as zeros, so a path shorter than the field is terminated. One that fills
// the field is copied without a closing zero.
SnapRequest Block(uint32_t type, const std::string& path, int32_t quality = 80) {
    SnapRequest r{};
    r.size = kSnapRequestSize;
    r.type = type;
    std::memcpy(r.path, path.data(), std::min(path.size(), sizeof(r.path)));
    r.quality = quality;
    return r;
}

// Rows of 96 * 3 = 288 bytes are a multiple of four already, so they need no padding.
constexpr int kW = 96, kH = 72;

class SnapTest : public ::testing::Test {
  protected:
    // Also called by hand in WritesTheNextFrameAsBmpAndJpeg, which wants a new filter for each row
    // order.
    void SetUp() override {
        ASSERT_EQ(CreateInstance(CLSID_Snap, &filter_), S_OK);
        ASSERT_EQ(filter_.As(&control_), S_OK);
    }
    // A positive height means that the bottom row comes first, a negative one the top row. Push
    // lays out its frames by the flag kept here, so Build has to come before any Push.
    void Build(int height = kH) {
        bottom_up_ = height > 0;
        source_ = new PushSource(Rgb24Type(kW, height));
        sourceRef_ = Hold(source_);
        renderer_ = new KeepRenderer;
        rendererRef_ = Hold(renderer_);
        ASSERT_EQ(ConnectFilters(sourceRef_.Get(), filter_.Get()), S_OK);
        ASSERT_EQ(ConnectFilters(filter_.Get(), rendererRef_.Get()), S_OK);
    }
    // `n` sets both the content and the time of the frame, so a test can tell from a written
    // picture which frame it shows.
    HRESULT Push(int n) {
        const lumora::snap::Frame f = MakeFrame(kW, kH, bottom_up_, n);
        sent_.push_back(f.bytes);
        return source_->Push(f.bytes, n * kFrameTime);
    }
    // The vector is gone when this returns, while the pictures are written later, so the filter
    // has to copy the blocks.
    HRESULT Request(std::vector<SnapRequest> blocks) {
        return CallAt<2>(control_.Get(), static_cast<LONG>(blocks.size()),
                         static_cast<const SnapRequest*>(blocks.data()));
    }
    // Waits (bounded only to end a broken test) until every request is written.
    HRESULT WaitWritten() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Starts at -1, so a call that fills in nothing is not taken for an empty queue.
            LONG pending = -1;
            HRESULT last = E_FAIL;
            EXPECT_EQ(CallAt<1>(control_.Get(), &pending, &last), S_OK);
            if (pending == 0 || std::chrono::steady_clock::now() > give_up) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Puts the built filters into a filter graph, whose event queue then
    // receives what the filter posts.
    void JoinGraph() {
        ASSERT_EQ(CreateInstance(CLSID_FilterGraph, &graph_), S_OK);
        ASSERT_EQ(graph_->AddFilter(sourceRef_.Get(), u"source"), S_OK);
        ASSERT_EQ(graph_->AddFilter(filter_.Get(), u"Snap"), S_OK);
        ASSERT_EQ(graph_->AddFilter(rendererRef_.Get(), u"renderer"), S_OK);
    }
    // Runs after the test body, whose `run` object is gone by then. Tests that did not call
    // JoinGraph have nothing to take out.
    void TearDown() override {
        if (!graph_) return;
        for (IBaseFilter* f : {sourceRef_.Get(), filter_.Get(), rendererRef_.Get()})
            graph_->RemoveFilter(f);
    }
    // The p1 of every EC_SNAPSHOT_FAILED posted so far.
    std::vector<HRESULT> FailureEvents() {
        std::vector<HRESULT> failures;
        ComPtr<IMediaEvent> events = graph_.As<IMediaEvent>();
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == EC_SNAPSHOT_FAILED) failures.push_back(static_cast<HRESULT>(p1));
            events->FreeEventParams(code, p1, p2);
        }
        return failures;
    }

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<ISnapshot> control_;
    // The plain pointers give access to the test classes' own methods; the references next to them
    // are what the filter calls use.
    PushSource* source_ = nullptr;
    ComPtr<IBaseFilter> sourceRef_;
    KeepRenderer* renderer_ = nullptr;
    ComPtr<IBaseFilter> rendererRef_;
    bool bottom_up_ = true;
    std::vector<std::vector<uint8_t>> sent_;
    TempFolder dir_;
};

TEST_F(SnapTest, RequestBlocksAreChecked) {
    LONG pending = -1;
    HRESULT last = E_FAIL;
    EXPECT_EQ(CallAt<1>(control_.Get(), &pending, &last), S_OK);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(last, S_FALSE);  // nothing written yet

    SnapRequest bad_size = Block(kSnapBitmap, dir_ / "a.bmp");
    bad_size.size = 268;
    SnapRequest bad_type = Block(kSnapBitmap, dir_ / "a.bmp");
    bad_type.type = 0;
    SnapRequest unterminated = Block(kSnapJpeg, "");
    // Overwrites the zeros that Block left, including the last byte of the field.
    std::memset(unterminated.path, 'x', sizeof(unterminated.path));
    const SnapRequest good = Block(kSnapBitmap, dir_ / "a.bmp");
    struct Case {
        const char* name;
        std::vector<SnapRequest> blocks;
        HRESULT expect;
    };
    // A single bad block refuses the whole call, also when a good one comes first; the pending
    // count checked afterwards must still be 0.
    const Case cases[] = {
        {"size 268", {bad_size}, E_INVALIDARG},
        {"type 0", {bad_type}, E_INVALIDARG},
        {"path without its zero", {unterminated}, E_INVALIDARG},
        {"empty path", {Block(kSnapJpeg, "")}, E_INVALIDARG},
        {"one bad block among good ones", {good, bad_type, good}, E_INVALIDARG},
        {"more than sixteen", std::vector<SnapRequest>(17, good), E_INVALIDARG},
    };
    for (const Case& c : cases) EXPECT_EQ(Request(c.blocks), c.expect) << c.name;
    EXPECT_EQ(CallAt<2>(control_.Get(), LONG{1}, static_cast<const SnapRequest*>(nullptr)),
              E_POINTER);
    // The count is checked as well as the pointer: zero blocks are refused although the pointer is
    // good.
    EXPECT_EQ(CallAt<2>(control_.Get(), LONG{0}, &good), E_INVALIDARG);
    // Nothing was taken from the refused calls.
    EXPECT_EQ(CallAt<1>(control_.Get(), &pending, &last), S_OK);
    EXPECT_EQ(pending, 0);

    // Sixteen may wait for a picture, not seventeen.
    EXPECT_EQ(Request(std::vector<SnapRequest>(16, good)), S_OK);
    EXPECT_EQ(Request({good}), E_OUTOFMEMORY);
    EXPECT_EQ(CallAt<1>(control_.Get(), &pending, static_cast<HRESULT*>(nullptr)), S_OK);
    // Still 16: the refused seventeenth left nothing behind. The null pointer above shows that a
    // caller may ask for the count alone.
    EXPECT_EQ(pending, 16);
}

TEST_F(SnapTest, WritesTheNextFrameAsBmpAndJpeg) {
    for (int height : {kH, -kH}) {
        SCOPED_TRACE(height > 0 ? "bottom-up frames" : "top-down frames");
        // The framework has already called this once; here it puts a new, unconnected filter in
        // place for each pass.
        SetUp();
        sent_.clear();
        Build(height);
        const std::string bmp = dir_ / (std::to_string(height) + ".bmp");
        const std::string jpg = dir_ / (std::to_string(height) + ".jpg");
        {
            Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
            ASSERT_EQ(Push(0), S_OK);
            ASSERT_EQ(Push(1), S_OK);
            // Both pictures from frame 2, the first after the request.
            ASSERT_EQ(Request({Block(kSnapBitmap, bmp), Block(kSnapJpeg, jpg, 90)}), S_OK);
            // The frames after number 2 would show up in the files if the filter kept a reference
            // to a passing sample instead of its content.
            for (int n = 2; n < 10; ++n) ASSERT_EQ(Push(n), S_OK);
            EXPECT_EQ(WaitWritten(), S_OK);
        }
        // Frames passed unchanged.
        EXPECT_EQ(renderer_->Frames(), sent_);

        const auto file = snaptest::ReadAll(bmp);
        // Made bottom-up in both passes, because the file must store the bottom row first even
        // when the frames arrive top-down.
        const lumora::snap::Frame two = MakeFrame(kW, kH, true, 2);
        // 14 bytes of file header and 40 of picture header come before the rows: 54 + 288 * 72 =
        // 20790 bytes.
        ASSERT_EQ(file.size(), 54 + two.bytes.size());
        // Width at 18, height at 22 and bits per pixel at 28 are the fixed places in a BMP file.
        // The height must be positive in both passes.
        EXPECT_EQ(snaptest::Get32(file, 18), static_cast<uint32_t>(kW));
        EXPECT_EQ(snaptest::Get32(file, 22), static_cast<uint32_t>(kH));
        EXPECT_EQ(snaptest::Get16(file, 28), 24);
        const size_t stride = two.stride();
        for (int row = 0; row < kH; ++row)
            ASSERT_EQ(0, std::memcmp(&file[54 + row * stride], &two.bytes[row * stride], kW * 3))
                << "row " << row;

        const snaptest::Decoded d = snaptest::DecodeJpeg(snaptest::ReadAll(jpg));
        EXPECT_EQ(d.width, kW);
        EXPECT_EQ(d.height, kH);
        // JPEG loses detail, so the picture is compared by its mean error. Neighbouring frames lie
        // 8 apart: below 3 can only be frame 2, and frame 1 must come out well above 6.
        EXPECT_LT(snaptest::MeanError(d, 2), 3.0);
        EXPECT_GT(snaptest::MeanError(d, 1), 6.0);  // not the frame before (8 away)
    }
    // The exact set also shows that no temporary file is left in the folder.
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"72.bmp", "72.jpg", "-72.bmp", "-72.jpg"}));
}

TEST_F(SnapTest, RequestWithoutFramesWaitsForTheNextRun) {
    Build();
    const std::string path = dir_ / "later.bmp";
    ASSERT_EQ(Request({Block(kSnapBitmap, path)}), S_OK);
    LONG pending = 0;
    CallAt<1>(control_.Get(), &pending, static_cast<HRESULT*>(nullptr));
    EXPECT_EQ(pending, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
    ASSERT_EQ(Push(5), S_OK);
    EXPECT_EQ(WaitWritten(), S_OK);
    // Bytes 2 to 5 of a BMP file hold the size of the whole file.
    EXPECT_EQ(snaptest::Get32(snaptest::ReadAll(path), 2),
              54 + MakeFrame(kW, kH, true).bytes.size());
}

TEST_F(SnapTest, WriteErrorLeavesTheStreamRunning) {
    Build();
    JoinGraph();
    // An ordinary file where the second request below expects a folder, so both ways of having no
    // folder must give the same error.
    ASSERT_EQ(lumora::snap::WriteFileAtomically(dir_ / "file", std::vector<uint8_t>(1)), S_OK);
    Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
    ASSERT_EQ(Push(0), S_OK);
    ASSERT_EQ(Request({Block(kSnapJpeg, dir_ / "no/such/folder/a.jpg")}), S_OK);
    ASSERT_EQ(Push(1), S_OK);
    // Waiting before the next request makes sure that this result belongs to the first failure.
    EXPECT_EQ(WaitWritten(), lumora::snap::kPathNotFound);
    ASSERT_EQ(Request({Block(kSnapBitmap, dir_ / "file/a.bmp")}), S_OK);
    for (int n = 2; n < 30; ++n) ASSERT_EQ(Push(n), S_OK);
    EXPECT_EQ(WaitWritten(), lumora::snap::kPathNotFound);
    // The next good request is served as usual.
    ASSERT_EQ(Request({Block(kSnapBitmap, dir_ / "ok.bmp")}), S_OK);
    ASSERT_EQ(Push(30), S_OK);
    EXPECT_EQ(WaitWritten(), S_OK);
    // Frames 0 to 30 all came through, those pushed around the two failures included.
    EXPECT_EQ(renderer_->Frames().size(), 31u);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"file", "ok.bmp"}));
    EXPECT_EQ(FailureEvents(),
              (std::vector<HRESULT>{lumora::snap::kPathNotFound, lumora::snap::kPathNotFound}))
        << "each picture not written is posted once, the written one not";
}

TEST_F(SnapTest, NoWriterThreadFailsTheRequestsNotTheStream) {
    Build();
    JoinGraph();
    Running run({sourceRef_.Get(), filter_.Get(), rendererRef_.Get()});
    ASSERT_EQ(Request({Block(kSnapBitmap, dir_ / "a.bmp"), Block(kSnapJpeg, dir_ / "a.jpg")}),
              S_OK);
    // Set after the requests were accepted, so the failure strikes in Push: the filter starts its
    // writer when a frame arrives for waiting requests.
    lumora::FailThreadStart(0);
    ASSERT_EQ(Push(0), S_OK);
    lumora::FailThreadStart(-1);
    LONG pending = -1;
    HRESULT last = S_OK;
    // Asked once, without waiting: the requests have to be given up before Push returns, as no
    // writer is there to finish them.
    EXPECT_EQ(CallAt<1>(control_.Get(), &pending, &last), S_OK);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(last, E_OUTOFMEMORY);
    // The failure is not final; with threads available again, the next request starts a writer and
    // is served.
    ASSERT_EQ(Request({Block(kSnapBitmap, dir_ / "b.bmp")}), S_OK);
    ASSERT_EQ(Push(1), S_OK);
    EXPECT_EQ(WaitWritten(), S_OK);
    EXPECT_EQ(renderer_->Frames().size(), 2u);
    EXPECT_EQ(dir_.Names(), (std::set<std::string>{"b.bmp"}));
    // One event for the two requests lost together, unlike write errors, which are posted for each
    // picture.
    EXPECT_EQ(FailureEvents(), std::vector<HRESULT>{E_OUTOFMEMORY});
}

TEST_F(SnapTest, RefusesAllButRgb24) {
    ComPtr<IPin> in = FirstPin(filter_.Get(), PINDIR_INPUT);
    const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, kW, kH, 16, 0, kW * kH * 2);
    // The subtype says RGB24 but the header says 32 bits, so the filter has to check both.
    const CMediaType rgb32 = VideoType(MEDIASUBTYPE_RGB24, kW, kH, 32, BI_RGB, kW * kH * 4);
    const CMediaType good = Rgb24Type(kW, kH);
    const CMediaType top_down = Rgb24Type(kW, -kH);
    EXPECT_NE(in->QueryAccept(&yuy2), S_OK);
    EXPECT_NE(in->QueryAccept(&rgb32), S_OK);
    EXPECT_EQ(in->QueryAccept(&good), S_OK);
    EXPECT_EQ(in->QueryAccept(&top_down), S_OK);
}

}  // namespace
