// The recording filters below the graph manager: the file writer's faults,
// the switch's time shift, and the video encoder's drops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "AVSwitch.h"
#include "MpegVideoEncoder.h"
#include "RecordingFilters.h"
#include "block_writer.h"
#include "recording_common.h"
#include "test_graph.h"
#include "video_codec.h"

namespace fs = std::filesystem;
using lumora::recording::BlockFileWriter;
using namespace outside_test;

namespace {

// The process id keeps two runs of the tests at the same time off each other's files. Nothing is
// created here, and a test that makes the file removes it itself.
fs::path TempPath(const std::string& name) {
    return fs::temp_directory_path() / ("lumora-rec-" + std::to_string(getpid()) + "-" + name);
}

// A file that cannot be opened gives an empty vector, so a missing file shows up as a mismatch in
// the caller's comparison.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Values wrap at 256: seed 250 gives 250, 1, 8. As 7 is odd, the pattern repeats only after 256
// bytes, so a piece that lands a few bytes off does not compare equal.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// ---------------------------------------------------------------------------
// BlockFileWriter
// ---------------------------------------------------------------------------
// A write call that misbehaves as a disk can: interrupted calls, short
// writes, and a disk that fills up after `room` bytes.
struct FaultyDisk {
    // A limit on the file offset, not a count of bytes written, so overwriting an earlier position
    // still works on a full disk.
    size_t room = SIZE_MAX;
    bool interrupt = false;  // every other call fails with EINTR first
    size_t shortBy = 0;      // each call writes at most this many bytes (0: all)
    // Counts only while `interrupt` is set, because the test for it comes first in the condition.
    // Atomic, so the write call may run on another thread than the test's.
    std::atomic<int> calls{0};

    // The returned call keeps a pointer to this object, so the disk has to outlive the writer that
    // uses it. The tests declare it before the writer for that reason.
    BlockFileWriter::WriteAt Call() {
        return [this](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
            // Calls 0, 2, 4 and so on fail and the ones between go through, so a writer that tries
            // again after EINTR succeeds at once, while one that gives up loses the block.
            if (interrupt && calls++ % 2 == 0) {
                errno = EINTR;
                return -1;
            }
            // With room for 10000 bytes, a write of 4096 at offset 8192 is cut to 1808 and
            // succeeds as a short write; the next one, at 10000, gets ENOSPC. Checking this first
            // also keeps the subtraction below from wrapping.
            if (static_cast<size_t>(offset) >= room) {
                errno = ENOSPC;
                return -1;
            }
            size = std::min(size, room - static_cast<size_t>(offset));
            if (shortBy) size = std::min(size, shortBy);
            return ::pwrite(fd, data, size, offset);
        };
    }
};

TEST(BlockFileWriter, EveryByteLandsWhateverTheWriteCallsDo) {
    struct Case {
        const char* what;
        bool interrupt;
        size_t shortBy;
    };
    const Case cases[] = {
        {"plain", false, 0}, {"interrupted", true, 0}, {"short writes", false, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyDisk disk;
        disk.interrupt = c.interrupt;
        disk.shortBy = c.shortBy;
        BlockFileWriter::Options options;
        // Pieces of 1500 to 1519 bytes do not line up with blocks of 4096: the third one already
        // crosses the first boundary. All twenty make 30190 bytes, not a whole number of blocks,
        // so a partly filled one is left at the end.
        options.blockBytes = 4096;
        options.writeAt = disk.Call();
        const fs::path path = TempPath("plain");
        BlockFileWriter writer;
        ASSERT_EQ(writer.Open(path.string(), options, nullptr), S_OK);
        std::vector<uint8_t> expected;
        for (int i = 0; i < 20; ++i) {
            const std::vector<uint8_t> piece = Bytes(1500 + i, static_cast<uint8_t>(i));
            // Position -1 puts the piece after everything appended so far; zero or more names a
            // place in the file.
            ASSERT_EQ(writer.Append(piece.data(), piece.size(), -1), S_OK);
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        // A piece for an earlier position overwrites what is there.
        const std::vector<uint8_t> patch = Bytes(100, 99);
        // Replaces bytes 10 to 109, long after the first block has filled up, so the writer must
        // cope with a position it has already passed. The length of the file must not change.
        ASSERT_EQ(writer.Append(patch.data(), patch.size(), 10), S_OK);
        std::copy(patch.begin(), patch.end(), expected.begin() + 10);
        // Has to come before the file is read, since the last bytes may still be in memory, and it
        // reports whether they could be written.
        EXPECT_EQ(writer.Close(), S_OK);
        EXPECT_EQ(ReadAll(path), expected);
        fs::remove(path);
    }
}

TEST(BlockFileWriter, ABlockReachesTheFileWithinTheFlushInterval) {
    BlockFileWriter::Options options;
    options.flushInterval = std::chrono::milliseconds(50);
    const fs::path path = TempPath("flush");
    BlockFileWriter writer;
    ASSERT_EQ(writer.Open(path.string(), options, nullptr), S_OK);
    const std::vector<uint8_t> piece = Bytes(1000, 1);
    ASSERT_EQ(writer.Append(piece.data(), piece.size(), -1), S_OK);
    // Far less than a block, and nobody closes: the timer sends it.
    bool written = false;
    // At least ten seconds in all, far beyond the 50 ms interval, so a slow machine does not fail
    // the test. The loop ends as soon as the size is right.
    for (int i = 0; i < 2000 && !written; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // This form of file_size throws when there is no file, so the test also relies on Open
        // having created it.
        written = fs::file_size(path) == piece.size();
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(writer.Close(), S_OK);
    fs::remove(path);
}

TEST(BlockFileWriter, AFullDiskEndsTheWritingOnce) {
    FaultyDisk disk;
    disk.room = 10000;
    BlockFileWriter::Options options;
    options.blockBytes = 4096;
    options.writeAt = disk.Call();
    const fs::path path = TempPath("full");
    // Atomic because the report may come from a thread other than the test's. Both are declared
    // before the writer, whose callback refers to them.
    std::atomic<int> reports{0};
    std::atomic<HRESULT> reported{S_OK};
    BlockFileWriter writer;
    ASSERT_EQ(writer.Open(path.string(), options,
                          [&](HRESULT hr) {
                              reported = hr;
                              ++reports;
                          }),
              S_OK);
    std::vector<uint8_t> expected;
    HRESULT hr = S_OK;
    // Append can accept pieces that the disk refuses later, so the failure reaches the caller only
    // some calls after the disk is full. The pause gives the writer time to get there, and the
    // limit of 1000 ends the loop if it never does.
    for (int i = 0; i < 1000 && SUCCEEDED(hr); ++i) {
        const std::vector<uint8_t> piece = Bytes(1000, static_cast<uint8_t>(i));
        hr = writer.Append(piece.data(), piece.size(), -1);
        if (SUCCEEDED(hr)) expected.insert(expected.end(), piece.begin(), piece.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(hr, lumora::recording::kDiskFull);
    // The failure sticks: Close returns the same code as the refused Append, and the callback is
    // still called only once.
    EXPECT_EQ(writer.Close(), lumora::recording::kDiskFull);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(reported, lumora::recording::kDiskFull);
    // The file holds what fitted, unchanged.
    expected.resize(disk.room);
    EXPECT_EQ(ReadAll(path), expected);
    fs::remove(path);
}

TEST(BlockFileWriter, ADiskFarBehindCountsAsAFailure) {
    std::atomic<bool> release{false};
    BlockFileWriter::Options options;
    options.blockBytes = 1000;
    // Room for ten pieces of 1000 bytes. The block held in the write call has to count as well, or
    // an eleventh piece would be accepted and the check on `accepted` below would fail.
    options.maxQueuedBytes = 10000;
    options.writeAt = [&](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ::pwrite(fd, data, size, offset);
    };
    const fs::path path = TempPath("slow");
    BlockFileWriter writer;
    ASSERT_EQ(writer.Open(path.string(), options, nullptr), S_OK);
    const std::vector<uint8_t> piece = Bytes(1000, 3);
    HRESULT hr = S_OK;
    int accepted = 0;
    for (int i = 0; i < 100 && SUCCEEDED(hr); ++i)
        if (SUCCEEDED(hr = writer.Append(piece.data(), piece.size(), -1))) ++accepted;
    EXPECT_EQ(hr, lumora::recording::kWriteFault);
    EXPECT_LE(accepted, 10);
    // Nothing else ends the loop in the write call, so this has to come before Close, which could
    // otherwise wait for a write that does not return.
    release = true;
    // The disk works again by now, but a piece has been refused, so the recording is not whole and
    // the failure must remain.
    EXPECT_EQ(writer.Close(), lumora::recording::kWriteFault);
    fs::remove(path);
}

TEST(BlockFileWriter, AFileThatCannotBeMadeFailsAtOpen) {
    BlockFileWriter writer;
    // The folder in front of "x" does not exist; Open must report that and not create it.
    EXPECT_EQ(writer.Open((TempPath("none") / "x").string(), {}, nullptr),
              lumora::recording::kPathNotFound);
    // 300 letters are more than the 255 bytes that common file systems allow for one name. The
    // same writer is used again, so a failed Open must leave it ready for another.
    EXPECT_EQ(writer.Open(TempPath(std::string(300, 'n')).string(), {}, nullptr),
              lumora::recording::kNameTooLong);
    EXPECT_FALSE(writer.IsOpen());
}

// ---------------------------------------------------------------------------
// AV Switch
// ---------------------------------------------------------------------------
// Keeps the times of what reaches it.
class TimeRenderer : public CBaseRenderer {
  public:
    explicit TimeRenderer(const GUID& major)
        : CBaseRenderer(kKeepRendererClsid, "time renderer", nullptr, nullptr), major_(major) {}
    // Compares the major type alone, so one class serves behind both the video and the audio
    // output.
    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type->Type() == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        REFERENCE_TIME start = 0, end = 0;
        sample->GetTime(&start, &end);
        std::lock_guard lock(mutex_);
        starts_.push_back(start);
        return S_OK;
    }
    // Returns a copy made under the lock, so the test can look at it while samples still arrive.
    std::vector<REFERENCE_TIME> Starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

  private:
    const GUID major_;
    std::mutex mutex_;
    std::vector<REFERENCE_TIME> starts_;
};

// 48 kHz stereo with 16 bits: 2 channels * 2 bytes = 4 bytes a frame, and 48000 * 4 = 192000 bytes
// a second. A sample of 3840 bytes is therefore 960 frames, or 20 ms.
CMediaType PcmType() {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetSampleSize(3840);
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    wfx->wFormatTag = WAVE_FORMAT_PCM;
    wfx->nChannels = 2;
    wfx->nSamplesPerSec = 48000;
    wfx->wBitsPerSample = 16;
    wfx->nBlockAlign = 4;
    wfx->nAvgBytesPerSec = 192000;
    return mt;
}

TEST(AVSwitch, ClosingDropsAndTakesTheSpanOutOfBothStreams) {
    HRESULT hr = S_OK;
    auto* sw = new CAVSwitch(nullptr, &hr);
    ComPtr<IBaseFilter> swFilter = Hold(sw);
    auto* videoSource = new PushSource(Rgb24Type(16, 16));
    auto* audioSource = new PushSource(PcmType());
    auto* videoOut = new TimeRenderer(MEDIATYPE_Video);
    auto* audioOut = new TimeRenderer(MEDIATYPE_Audio);
    ComPtr<IBaseFilter> vs = Hold(videoSource), as = Hold(audioSource), vo = Hold(videoOut),
                        ao = Hold(audioOut);
    // First free pins: video in, then audio in; video out, then audio out.
    ASSERT_EQ(ConnectFilters(vs.Get(), swFilter.Get()), S_OK);
    ComPtr<IPin> audioIn, videoOutPin, audioOutPin;
    // The pins are found by name from here on, so that sound and picture cannot end up on each
    // other's pins.
    ASSERT_EQ(swFilter->FindPin(u"Audio In", &audioIn), S_OK);
    ASSERT_EQ(swFilter->FindPin(u"Video Out", &videoOutPin), S_OK);
    ASSERT_EQ(swFilter->FindPin(u"Audio Out", &audioOutPin), S_OK);
    ASSERT_EQ(FirstPin(as.Get(), PINDIR_OUTPUT)->Connect(audioIn.Get(), nullptr), S_OK);
    ASSERT_EQ(videoOutPin->Connect(FirstPin(vo.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
    ASSERT_EQ(audioOutPin->Connect(FirstPin(ao.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);

    // It rewrites the times of what passes, so it must never take samples
    // that other branches share (a tee then gives it copies).
    {
        ComPtr<IPin> videoIn;
        ASSERT_EQ(swFilter->FindPin(u"Video In", &videoIn), S_OK);
        ComPtr<IMemInputPin> input = videoIn.As<IMemInputPin>();
        ComPtr<IMemAllocator> allocator;
        ASSERT_EQ(input->GetAllocator(&allocator), S_OK);
        // The second argument says whether the samples will be read-only. Refusing TRUE is what
        // makes the upstream filter hand over samples that may be changed.
        EXPECT_TRUE(FAILED(input->NotifyAllocator(allocator.Get(), TRUE)));
        EXPECT_EQ(input->NotifyAllocator(allocator.Get(), FALSE), S_OK);
    }

    ComPtr<IAVSwitch> control = swFilter.As<IAVSwitch>();
    ASSERT_TRUE(control);
    int16_t pass = 0;
    ASSERT_EQ(control->GetPass(&pass), S_OK);
    // -1 means open, which is the state a new switch starts in; 0 means closed.
    EXPECT_EQ(pass, -1);
    EXPECT_EQ(control->GetPass(nullptr), E_POINTER);
    {
        Running running({vs.Get(), as.Get(), swFilter.Get(), vo.Get(), ao.Get()});
        const std::vector<uint8_t> picture(DibRowBytes(16, 24) * 16, 0x80);
        const std::vector<uint8_t> sound(3840, 0);
        ASSERT_EQ(videoSource->Push(picture, 0), S_OK);
        ASSERT_EQ(audioSource->Push(sound, 0), S_OK);

        // Taken before the switch closes, and the end after it opens again, so `outer` encloses
        // the closed time and is an upper limit for the span taken out.
        const auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(control->SetPass(0), S_OK);
        ASSERT_EQ(control->GetPass(&pass), S_OK);
        EXPECT_EQ(pass, 0);
        // The push still succeeds: a closed switch swallows the sample, and the source sees no
        // error that could stop it.
        ASSERT_EQ(videoSource->Push(picture, 1 * kFrameTime), S_OK);  // dropped
        ASSERT_EQ(audioSource->Push(sound, 1 * kFrameTime), S_OK);    // dropped
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // If this second call started the closed time afresh, the 20 ms of sleep before it would
        // be lost and the lower limit on `span` would fail.
        ASSERT_EQ(control->SetPass(0), S_OK);  // closed already: nothing changes
        ASSERT_EQ(control->SetPass(-1), S_OK);
        // Nanoseconds divided by 100 give the 100 ns units of REFERENCE_TIME.
        const REFERENCE_TIME outer = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - before)
                                         .count() /
                                     100;
        ASSERT_EQ(videoSource->Push(picture, 10 * kFrameTime), S_OK);
        ASSERT_EQ(audioSource->Push(sound, 10 * kFrameTime), S_OK);

        // Read without waiting, so the test relies on each push returning only after the renderer
        // has had the sample.
        const std::vector<REFERENCE_TIME> video = videoOut->Starts();
        const std::vector<REFERENCE_TIME> audio = audioOut->Starts();
        ASSERT_EQ(video.size(), 2u);
        ASSERT_EQ(audio.size(), 2u);
        EXPECT_EQ(video[0], 0);
        // The time pushed less the time received. If the switch was closed for 23 ms, the picture
        // arrives stamped 23 ms earlier than it was sent.
        const REFERENCE_TIME span = 10 * kFrameTime - video[1];
        EXPECT_GE(span, 20 * MILLISECONDS);
        EXPECT_LE(span, outer);
        // Had each stream its own measure of the closed time, sound and picture would drift apart
        // a little with every pause.
        EXPECT_EQ(audio[1], video[1]);  // the same span out of both
    }
}

// ---------------------------------------------------------------------------
// Mpeg Video Encoder
// ---------------------------------------------------------------------------
// Counts packets; while closed, the first one waits in DoRenderSample, as a
// stuck disk would hold the encoder.
class GatedSink : public CBaseRenderer {
  public:
    GatedSink() : CBaseRenderer(kKeepRendererClsid, "gated sink", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
        return lumora::recording::IsEncodedVideo(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The packet is counted before the wait, so WaitPackets can see one that is stuck here.
    // Waiting releases the mutex, which lets Open and Packets get in. The gate does not close
    // again, so later packets pass straight through.
    HRESULT DoRenderSample(IMediaSample*) override {
        std::unique_lock lock(mutex_);
        ++packets_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        return S_OK;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Gives false after ten seconds, so an encoder that delivers nothing fails the test instead of
    // hanging it.
    bool WaitPackets(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return packets_ >= n; });
    }
    int Packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int packets_ = 0;
};

TEST(MpegVideoEncoder, AnEncoderThatFallsBehindDropsAndSaysSo) {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateInstance(CLSID_FilterGraph, &graph), S_OK);
    constexpr int kWidth = 320, kHeight = 240;
    auto* source = new PushSource(Rgb24Type(kWidth, kHeight));
    HRESULT hr = S_OK;
    auto* encoder = new CMpegVideoEncoder(nullptr, &hr);
    auto* sink = new GatedSink;
    ComPtr<IBaseFilter> s = Hold(source), e = Hold(encoder), k = Hold(sink);
    ASSERT_EQ(graph->AddFilter(s.Get(), u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(e.Get(), u"encoder"), S_OK);
    ASSERT_EQ(graph->AddFilter(k.Get(), u"sink"), S_OK);
    ASSERT_EQ(ConnectFilters(s.Get(), e.Get()), S_OK);
    ASSERT_EQ(ConnectFilters(e.Get(), k.Get()), S_OK);

    constexpr int kFrames = 60;
    constexpr int kQueued = static_cast<int>(CMpegVideoEncoder::kMaxQueuedFrames);
    // Rows of 320 * 3 = 960 bytes, already a multiple of four, times 240 rows: 230400 bytes.
    const std::vector<uint8_t> picture(DibRowBytes(kWidth, 24) * kHeight, 0x40);
    {
        Running running({s.Get(), e.Get(), k.Get()});
        // Declared after `running` and so destroyed before it: the gate opens before the filters
        // stop, also when a failed ASSERT leaves the block early. In the other order, stopping
        // would wait for a worker that is stuck in the sink.
        struct OpenAtExit {
            GatedSink* sink;
            ~OpenAtExit() { sink->Open(); }
        } open{sink};
        // The encoder holds one picture back, so the second brings the first
        // packet out; then the worker is stuck in the sink.
        ASSERT_EQ(source->Push(picture, 0), S_OK);
        ASSERT_EQ(source->Push(picture, kFrameTime), S_OK);
        // Once a packet is in the sink, the worker has taken both pictures and the queue is empty.
        // Only then is the number of drops below exact.
        ASSERT_TRUE(sink->WaitPackets(1));
        // Pushing never waits for the stuck worker; what does not fit is dropped.
        for (int i = 2; i < kFrames; ++i) ASSERT_EQ(source->Push(picture, i * kFrameTime), S_OK);
        // Two pictures are with the encoder and kQueued wait; the rest are dropped. If the queue
        // held 8, that would be 60 - 2 - 8 = 50.
        EXPECT_EQ(static_cast<int>(encoder->DroppedCount()), kFrames - 2 - kQueued);
    }  // Stop encodes what is queued
    // Each picture pushed is either a packet or a counted drop. This holds only after the stop,
    // which also brings out the picture the encoder held back.
    EXPECT_EQ(sink->Packets() + static_cast<int>(encoder->DroppedCount()), kFrames);

    ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0, last = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        // Only the last value is kept and compared with the whole number of drops, so p1 has to
        // carry a running total and not the drops since the event before.
        if (code == EC_RECORDING_SAMPLES_DROPPED) last = p1;
        events->FreeEventParams(code, p1, p2);
    }
    EXPECT_EQ(last, kFrames - 2 - kQueued);
    for (IBaseFilter* f : {s.Get(), e.Get(), k.Get()}) graph->RemoveFilter(f);
    graph = nullptr;
    CoUninitialize();
}

TEST(MpegVideoEncoder, TheQualityNibbleSetsTheQuantiser) {
    constexpr int kWidth = 320, kHeight = 240;
    std::vector<uint8_t> picture(DibRowBytes(kWidth, 24) * kHeight);
    // Noise that is the same on every run, beginning 0, 187, 119. A flat picture would shrink to
    // almost nothing at any quantiser, and the sizes would say little.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    // Opens a new codec for each quality, so nothing carries over from one measurement to the
    // next.
    const auto encodedSize = [&](int nibble) {
        lumora::recording::VideoCodec codec;
        lumora::recording::VideoCodecSettings settings;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.quantiser = lumora::recording::QuantiserForQuality(nibble);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // size.
        EXPECT_EQ(codec.Open(settings), S_OK);
        size_t bytes = 0;
        const auto count = [&](const uint8_t*, size_t n, int64_t, int64_t, bool) {
            bytes += n;
            return S_OK;
        };
        // The codec may keep the only picture back until Finish, so both calls add to the same
        // count.
        codec.Encode(picture.data(), picture.size(), DibRowBytes(kWidth, 24), 0, kFrameTime, count);
        codec.Finish(count);
        return bytes;
    };
    // 1 is the best quality, 15 the worst.
    const size_t best = encodedSize(1), middle = encodedSize(8), worst = encodedSize(15);
    EXPECT_GT(best, middle);
    EXPECT_GT(middle, worst);
    // Nibble 0 lies below the best quality, 1, and must be treated like it.
    EXPECT_EQ(encodedSize(0), best);
}

}  // namespace
