// Recording costs, not part of the test suite.
//
//   bench_recording cpu          CPU time per frame of the recording work
//                                (BGR to YUV, MPEG-2 encode, program-stream
//                                muxing, block writes to /dev/null) at
//                                320x240, 640x480 and 1280x720, against the
//                                ffmpeg program encoding the same raw frames
//                                with the same settings, both on one thread.
//   bench_recording drops [s]    frames dropped by a recording of 1280x720 at
//                                30 fps on the paced test camera for s
//                                seconds (default 60), through the exports.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LumoraU.h"
#include "RecordingFilters.h"
#include "block_writer.h"
#include "graph/graph_manage.h"
#include "media_probe.h"
#include "platform/devices/builtin_cameras.h"
#include "platform/devices/test_pattern.h"
#include "program_stream.h"
#include "video_codec.h"

namespace fs = std::filesystem;
using namespace lumora::recording;

namespace {

// Measures recording in two ways, chosen by the first argument. The cpu mode renders test frames
// into memory, sends them through codec, multiplexer and file writer on the calling thread, then
// has an ffmpeg child process encode the same frames from a raw file, and prints CPU time per
// frame for both. The drops mode records in real time through the exported functions, then reads
// the graph's events and probes the finished file. Both report on standard output and remove their
// temporary files after a completed run.
constexpr int kFrames = 300;
// One frame at 30 fps in units of 100 ns: 10,000,000 / 30 = 333,333. Frame i runs from i * kPeriod
// to (i + 1) * kPeriod.
constexpr int64_t kPeriod = 333333;

// Counts the calling thread alone: time spent waiting or on other threads is left out. Only the
// difference of two readings means anything.
double ThreadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// User and system time of the children that have ended and been waited for, added up over the life
// of the process. A caller therefore reads it before the start and again after the wait, and
// subtracts.
double ChildrenCpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// The frames of the test camera, bottom-up as the graph carries them.
std::vector<std::vector<uint8_t>> Frames(int width, int height) {
    // All frames are rendered ahead, so that rendering stays out of the timing. At 1280x720 a
    // frame takes 3840 * 720 = 2,764,800 bytes, and the 300 of them about 829 MB.
    std::vector<std::vector<uint8_t>> frames(kFrames);
    const size_t stride = DibRowBytes(width, 24);
    for (int i = 0; i < kFrames; ++i) {
        frames[i].resize(stride * height);
        lumora::video::RenderPatternBgr(i, i * kPeriod, width, height, frames[i]);
    }
    return frames;
}

// Data runs from the codec through the sink to the multiplexer, whose callback appends to the
// file. The file is declared first because the multiplexer holds a callback that refers to it, and
// locals are destroyed in reverse order.
double OursPerFrame(const std::vector<std::vector<uint8_t>>& frames, int width, int height) {
    BlockFileWriter file;
    file.Open("/dev/null", {}, nullptr);
    ProgramStreamWriter mux(
        [&](const uint8_t* d, size_t n, int64_t pos) { return file.Append(d, n, pos); });
    const int stream = mux.AddVideo(false, width, height, kPeriod);
    mux.Begin();
    VideoCodec codec;
    VideoCodecSettings settings;
    settings.width = width;
    settings.height = height;
    settings.quantiser = QuantiserForQuality(1);
    codec.Open(settings);
    const auto sink = [&](const uint8_t* d, size_t n, int64_t start, int64_t, bool key) {
        return mux.Write(stream, d, n, start, key);
    };
    std::vector<uint8_t> queued(frames[0].size());
    const size_t stride = DibRowBytes(width, 24);
    // The clock starts after the set-up, so opening the codec and the multiplexer does not count.
    const double begin = ThreadCpuSeconds();
    for (int i = 0; i < kFrames; ++i) {
        std::memcpy(queued.data(), frames[i].data(), queued.size());  // the encoder's queue copy
        codec.Encode(queued.data(), queued.size(), stride, i * kPeriod, (i + 1) * kPeriod, sink);
    }
    // The codec finishes first, since it may still hand data to the sink, and that goes into the
    // multiplexer. Both calls are inside the timing because they belong to the work of a
    // recording.
    codec.Finish(sink);
    mux.Finish();
    const double spent = ThreadCpuSeconds() - begin;
    file.Close();
    return spent / kFrames;
}

// CPU seconds of one ffmpeg run over the first `frames` frames of `raw`.
double FfmpegRun(const fs::path& raw, const std::string& size, int frames) {
    const double before = ChildrenCpuSeconds();
    if (fork() == 0) {
        // The raw file has no header, so pixel format, size and rate are given ahead of -i, where
        // they describe the input. The output format is named because /dev/null has no extension
        // to tell it from.
        execlp("ffmpeg", "ffmpeg", "-loglevel", "error", "-threads", "1", "-filter_threads", "1",
               "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", size.c_str(), "-r", "30", "-i",
               raw.c_str(), "-frames:v", std::to_string(frames).c_str(), "-threads", "1", "-c:v",
               "mpeg2video", "-qscale:v", std::to_string(QuantiserForQuality(1)).c_str(), "-g",
               "15", "-bf", "0", "-sws_flags", "bilinear", "-f", "vob", "-y", "/dev/null", nullptr);
        // Reached only if ffmpeg could not be started. _exit leaves without running the parent's
        // exit handlers or flushing its copied output buffers; the parent sees 127 and returns -1.
        _exit(127);
    }
    int status = 0;
    // Collecting the child is what adds its time to RUSAGE_CHILDREN, so the second reading must
    // come after this.
    wait(&status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return ChildrenCpuSeconds() - before;
}

// Per frame, without the program's start-up: a short run is taken off a long one.
double FfmpegPerFrame(const std::vector<std::vector<uint8_t>>& frames, int width, int height) {
    // ffmpeg reads top-down rows.
    const fs::path raw =
        fs::temp_directory_path() / ("bench-recording-" + std::to_string(getpid()) + ".bgr");
    {
        // The inner scope closes the stream, so the whole file is written out before ffmpeg opens
        // it.
        std::ofstream out(raw, std::ios::binary);
        const size_t stride = DibRowBytes(width, 24);
        // Counting y down turns the bottom-up rows over. Only width * 3 bytes of a row are
        // written, because ffmpeg expects no padding at the row ends.
        for (const auto& f : frames)
            for (int y = height - 1; y >= 0; --y)
                out.write(reinterpret_cast<const char*>(f.data() + y * stride), width * 3);
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    constexpr int kShort = 30;
    const double all = FfmpegRun(raw, size, kFrames);
    const double start = FfmpegRun(raw, size, kShort);
    fs::remove(raw);
    if (all < 0 || start < 0) return -1;
    // Start-up is in both runs and cancels out, leaving 300 - 30 = 270 frames. With 1.2 s and 0.3
    // s the result is 0.9 / 270, or 3.33 ms per frame.
    return (all - start) / (kFrames - kShort);
}

int Cpu() {
    std::printf("%-10s %12s %12s %8s\n", "size", "ours ms", "ffmpeg ms", "ratio");
    const int sizes[][2] = {{320, 240}, {640, 480}, {1280, 720}};
    for (const auto& s : sizes) {
        const auto frames = Frames(s[0], s[1]);
        const double ours = OursPerFrame(frames, s[0], s[1]);
        const double theirs = FfmpegPerFrame(frames, s[0], s[1]);
        // A ratio above 1 means that our code costs more than ffmpeg. If ffmpeg failed, its column
        // shows -1000.000 and the ratio 0.00.
        std::printf("%4dx%-5d %12.3f %12.3f %8.2f\n", s[0], s[1], ours * 1e3, theirs * 1e3,
                    theirs > 0 ? ours / theirs : 0.0);
    }
    return 0;
}

int Drops(int seconds) {
    lumora::devices::SetTestPatternPaced(true);
    Initialize_Lumora();
    uint16_t count = 0;
    WCHAR list[kDeviceListCapacity];
    GetVideoCaptureDev(&count, list);
    int index = 0, camera = -1;
    std::u16string name;
    // The list holds names that each end in a newline, with a zero after the last; "A\nB\n" gives
    // A index 0 and B index 1. With a count of zero the list is not read at all.
    for (const WCHAR* p = list; count && *p; ++p) {
        if (*p != u'\n') {
            name += *p;
            continue;
        }
        if (name == lumora::devices::kTestPatternFriendlyName) camera = index;
        name.clear();
        ++index;
    }
    if (camera < 0 || !RenderDevice(camera)) return 1;
    int size[2] = {1280, 720};
    if (!SetVideoSize(size)) return 1;
    const fs::path file =
        fs::temp_directory_path() / ("bench-drops-" + std::to_string(getpid()) + ".mpg");
    if (!RunRecord(Utf8ToWide(file.string()).c_str(), 0, 1, 0)) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Taken before StopRecord and held, so that the event queue can still be read afterwards.
    ComPtr<IMediaEventEx> events =
        ComPtr<IGraphBuilder>(g_pGraphManage.load()->m_pGraph).As<IMediaEventEx>();
    StopRecord();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0, dropped = 0;
    // A timeout of 0 makes GetEvent return at once, and anything but S_OK ends the loop. Each
    // event fetched must have its parameters freed. The count comes from the last matching event
    // and stays 0 if there was none.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_RECORDING_SAMPLES_DROPPED) dropped = p1;
        events->FreeEventParams(code, p1, p2);
    }
    Unintialize_Lumora();
    const record_test::Probe probe = record_test::ProbeFile(file.string());
    fs::remove(file);
    const record_test::ProbedStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
    // At 60 seconds 1800 frames are expected. A file without a video stream is printed as zeros.
    std::printf(
        "1280x720 at 30 fps for %d s: %ld frames dropped by the encoder; the file holds %d "
        "frames (%d expected) from %.3f s to %.3f s, the longest step %.3f s\n",
        seconds, static_cast<long>(dropped), video ? video->decoded : 0, seconds * 30,
        video ? video->start : 0.0, video ? video->end : 0.0, video ? video->maxGap : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "cpu";
    if (mode == "cpu") return Cpu();
    // atoi gives 0 for text that is not a number, so the recording is then stopped right after it
    // starts.
    if (mode == "drops") return Drops(argc > 2 ? std::atoi(argv[2]) : 60);
    std::fprintf(stderr, "usage: %s cpu | drops [seconds]\n", argv[0]);
    return 2;
}
