// The test-pattern camera, the video-file camera, their settings, and the
// provider that lists them last in the video input category.
#include "platform/devices/builtin_cameras.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "../filters/create_object.h"
#include "camera_stream.h"
#include "env_flag.h"
#include "platform/devices/device_provider.h"
#include "platform/devices/test_pattern.h"
#include "platform/devices/video_file_reader.h"
#include "platform/filters/frame_convert.h"
#include "platform/objbase.h"

namespace lumora::devices {
namespace {

// --- settings ----------------------------------------------------------------

struct Settings {
    // Guards the three settings below, which the getters copy out before letting go of it. An
    // empty optional means that no choice was made in code, and the getter then asks the
    // environment.
    std::mutex lock;
    std::optional<bool> paced;
    std::optional<std::filesystem::path> videoFile;
    std::optional<bool> enabled;
};
Settings& TheSettings() {
    // Built on first use, so a setter that runs while other static objects are still being
    // initialised finds it ready.
    static Settings settings;
    return settings;
}

constexpr struct { int width, height; } kSizes[] = {{320, 240}, {640, 480}, {1280, 720}};

// --- test-pattern camera -----------------------------------------------------

std::vector<CameraCapability> TestPatternCaps() {
    std::vector<CameraCapability> caps;
    // The subtype is the outer loop, so entries 0 to 2 are YUY2, 3 to 5 RGB24 and 6 to 8 MJPG,
    // each from 320x240 up. The default index given by CTestPatternStream depends on this order
    // and on that of kSizes.
    for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_MJPG})
        for (const auto& size : kSizes)
            caps.push_back({subtype, size.width, size.height, kBuiltinFrameInterval});
    return caps;
}

video::PatternFormat PatternFormatOf(const GUID& subtype) {
    if (subtype == MEDIASUBTYPE_YUY2) return video::PatternFormat::kYUY2;
    if (subtype == MEDIASUBTYPE_MJPG) return video::PatternFormat::kMJPG;
    return video::PatternFormat::kRGB24;
}

class CTestPatternStream final : public CCameraStream {
  public:
    CTestPatternStream(HRESULT* phr, CSource* filter)
        : CCameraStream(phr, filter, TestPatternCaps(), 1) {}  // default YUY2 640x480

  protected:
    bool StartFormat(const CameraCapability& cap) override {
        return generator_.Configure(PatternFormatOf(cap.subtype), cap.width, cap.height);
    }
    size_t MaxFrameSize(const CameraCapability& cap) override {
        // A throwaway generator works out the size, so generator_ and the format it is rendering
        // are left alone. Configure refuses a size it can't render, which gives 0 here.
        video::TestPatternGenerator probe;
        return probe.Configure(PatternFormatOf(cap.subtype), cap.width, cap.height)
                   ? probe.max_frame_size()
                   : 0;
    }
    size_t Produce(uint64_t frame, REFERENCE_TIME time, std::span<uint8_t> out) override {
        return generator_.Render(frame, time, out);
    }
    // CCameraStream asks once, in OnThreadCreate, so a change made through SetTestPatternPaced
    // shows only when the stream's thread is next created.
    bool Paced() override { return TestPatternPaced(); }

  private:
    video::TestPatternGenerator generator_;  // streaming thread
};

class CTestPatternCamera final : public CSource {
  public:
    CTestPatternCamera(IUnknown* outer, HRESULT* phr)
        : CSource("Lumora Test Pattern", outer, CLSID_LumoraTestPattern) {
        AddPin(std::make_unique<CTestPatternStream>(phr, this));
    }
};

// --- video-file camera -------------------------------------------------------

std::vector<CameraCapability> VideoFileCaps(const video::VideoFileReader& reader) {
    // The frame rate becomes an interval in 100 ns units, rounded to the nearest: 25 frames a
    // second gives 10000000 / 25 = 400000. All the sizes share it.
    const auto interval = static_cast<REFERENCE_TIME>(std::llround(UNITS / reader.frame_rate()));
    std::vector<CameraCapability> caps;
    for (const auto& size : kSizes)
        caps.push_back({MEDIASUBTYPE_RGB24, size.width, size.height, interval});
    const int w = reader.native_width(), h = reader.native_height();
    bool listed = false;
    for (const auto& c : caps) listed = listed || (c.width == w && c.height == h);
    // The file's own size goes last, so the default index 1 stays 640x480. A 1920x1080 file gets a
    // fourth entry; a 1280x720 file doesn't, as that size is already listed.
    if (!listed && video::IsValidInput(video::InputFormat::kRGB24, w, h))
        caps.push_back({MEDIASUBTYPE_RGB24, w, h, interval});
    return caps;
}

class CVideoFileStream final : public CCameraStream {
  public:
    // The base class is initialised before reader_, so VideoFileCaps looks at the reader while the
    // parameter still owns it. The reader must not be null.
    CVideoFileStream(HRESULT* phr, CSource* filter, std::unique_ptr<video::VideoFileReader> reader)
        : CCameraStream(phr, filter, VideoFileCaps(*reader), 1),  // default 640x480
          reader_(std::move(reader)) {}

  protected:
    bool StartFormat(const CameraCapability& cap) override {
        // Only the size is kept: Produce hands it to ReadFrame for each picture, and the file
        // itself was opened before the stream existed.
        width_ = cap.width;
        height_ = cap.height;
        return true;
    }
    size_t MaxFrameSize(const CameraCapability& cap) override {
        return video::Rgb24FrameSize(cap.width, cap.height);
    }
    size_t Produce(uint64_t, REFERENCE_TIME, std::span<uint8_t> out) override {
        // The frame number and time are ignored: pictures come in the order the reader gives them,
        // so frames skipped by the pacing skip nothing in the file. A failed read returns 0, which
        // ends the stream with FrameError().
        return reader_->ReadFrame(width_, height_, out) ? video::Rgb24FrameSize(width_, height_)
                                                        : 0;
    }
    // The file went away or stopped decoding: to the graph, a lost device.
    HRESULT FrameError() override { return VFW_E_DEVICE_LOST; }

  private:
    std::unique_ptr<video::VideoFileReader> reader_;  // streaming thread once created
    int width_ = 0, height_ = 0;
};

class CVideoFileCamera final : public CSource {
  public:
    CVideoFileCamera(IUnknown* outer, HRESULT* phr, std::unique_ptr<video::VideoFileReader> reader)
        : CSource("Video File Camera", outer, CLSID_LumoraVideoFileCamera) {
        AddPin(std::make_unique<CVideoFileStream>(phr, this, std::move(reader)));
    }
};

bool IsReadableFile(const std::filesystem::path& path) {
    struct stat st {};
    // Links are followed, and a directory, pipe or device node is refused even when it can be
    // read.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

// --- the provider ------------------------------------------------------------

class BuiltinCameraProvider final : public IDeviceProvider {
  public:
    std::vector<DeviceInfo> ListDevices(REFCLSID category) override {
        std::vector<DeviceInfo> devices;
        if (category != CLSID_VideoInputDeviceCategory || !BuiltinCamerasEnabled()) return devices;
        devices.push_back({std::u16string(kTestPatternFriendlyName),
                           u"@device:lumora:builtin:test-pattern", true, CreateTestPatternCamera});
        // Setting and file are looked at again on each listing, so the camera comes and goes with
        // them and needs no new registration.
        if (const auto path = VideoFilePath(); path && IsReadableFile(*path)) {
            const std::u16string name = Utf8ToWide(path->filename().string());
            // The path is part of the device name, so two files give two different devices. The
            // bind function keeps its own copy of the path and opens the listed file even if the
            // setting changes before it is called.
            devices.push_back({std::u16string(kVideoFileFriendlyPrefix) + name,
                               u"@device:lumora:builtin:video-file:" + Utf8ToWide(path->string()),
                               true, [file = *path](IBaseFilter** filter) {
                                   return CreateVideoFileCamera(file, filter);
                               }});
        }
        return devices;
    }
};

// Registered during static initialisation, without a call from elsewhere. kLast puts these cameras
// behind those of every provider with another placement, whatever the order of registration.
const ScopedDeviceProvider kBuiltinProvider(std::make_shared<BuiltinCameraProvider>(),
                                            Placement::kLast);

HRESULT CreateTestPatternObject(IUnknown* outer, REFIID riid, void** ppv) {
    return lumora::detail::CreateObject<CTestPatternCamera>(outer, riid, ppv);
}
const lumora::registry::BuiltinClass kTestPatternClass{
    CLSID_LumoraTestPattern, "Lumora Test Pattern", CreateTestPatternObject};

}  // namespace

void SetTestPatternPaced(std::optional<bool> paced) {
    std::lock_guard lock(TheSettings().lock);
    TheSettings().paced = paced;
}

bool TestPatternPaced() {
    {
        std::lock_guard lock(TheSettings().lock);
        // A value set in code wins over the environment, in both directions. The lock is held only
        // for this test; the environment is read after it is released.
        if (TheSettings().paced) return *TheSettings().paced;
    }
    return !EnvFlag("LUMORA_TEST_PATTERN_UNPACED");
}

void SetVideoFilePath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(TheSettings().lock);
    TheSettings().videoFile = std::move(path);
}

std::optional<std::filesystem::path> VideoFilePath() {
    {
        std::lock_guard lock(TheSettings().lock);
        if (TheSettings().videoFile) {
            // An empty path is a choice too: it turns the file camera off even when
            // LUMORA_VIDEO_FILE is set. Only an unset optional lets the variable decide.
            if (TheSettings().videoFile->empty()) return std::nullopt;
            return TheSettings().videoFile;
        }
    }
    const char* env = std::getenv("LUMORA_VIDEO_FILE");
    if (!env || !*env) return std::nullopt;
    return std::filesystem::path(env);
}

void SetBuiltinCamerasEnabled(std::optional<bool> enabled) {
    std::lock_guard lock(TheSettings().lock);
    TheSettings().enabled = enabled;
}

bool BuiltinCamerasEnabled() {
    {
        std::lock_guard lock(TheSettings().lock);
        if (TheSettings().enabled) return *TheSettings().enabled;
    }
    return !EnvFlag("LUMORA_NO_BUILTIN_CAMERAS");
}

HRESULT CreateTestPatternCamera(IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    return CreateTestPatternObject(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

HRESULT CreateVideoFileCamera(const std::filesystem::path& path, IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    // The file is opened before the filter is made, because the stream's constructor needs its
    // size and frame rate to build the format list. A file that has vanished since it was listed
    // therefore fails here, with *filter null.
    std::unique_ptr<video::VideoFileReader> reader = video::VideoFileReader::Open(path);
    if (!reader) return VFW_E_NOT_FOUND;
    return lumora::detail::CreateObject<CVideoFileCamera>(
        nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter), std::move(reader));
}

}  // namespace lumora::devices
