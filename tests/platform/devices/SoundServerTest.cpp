// The sound devices against a real sound server: a private PipeWire with
// pipewire-pulse (sound_server.sh starts it and runs this binary). The
// tests add their own devices through the server's module interface: a pipe
// source (a microphone fed with the test tone through a FIFO) and a null
// sink, whose monitor is listed after the microphones.
//
// Environment (from the script): LUMORA_PULSE_SKIP carries the reason when
// the server could not be started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "audio_fixture.h"
#include "platform/audio/sound_devices.h"
#include "platform/devices/device_provider.h"
#include "platform/devices/test_tone.h"

namespace lumora::audio {
namespace {

namespace fs = std::filesystem;
using namespace lumora::test;

// Loads and unloads server modules, waiting for each answer (bounded).
class ServerModules {
  public:
    ServerModules() {
        loop_ = pa_mainloop_new();
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Lumora tests");
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        ok_ = Until([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    }
    ~ServerModules() {
        for (uint32_t index : loaded_) Unload(index);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }
    bool ok() const { return ok_; }

    // PA_INVALID_INDEX when the server refused.
    uint32_t Load(const char* name, const std::string& args) {
        struct Answer {
            bool done = false;
            uint32_t index = PA_INVALID_INDEX;
        } answer;
        pa_operation* op = pa_context_load_module(
            context_, name, args.c_str(),
            [](pa_context*, uint32_t index, void* a) {
                static_cast<Answer*>(a)->index = index;
                static_cast<Answer*>(a)->done = true;
            },
            &answer);
        Wait(op, answer.done);
        if (answer.index != PA_INVALID_INDEX) loaded_.push_back(answer.index);
        return answer.index;
    }
    void Unload(uint32_t index) {
        bool done = false;
        pa_operation* op = pa_context_unload_module(
            context_, index, [](pa_context*, int, void* d) { *static_cast<bool*>(d) = true; },
            &done);
        Wait(op, done);
        std::erase(loaded_, index);
    }

  private:
    template <class Done>
    bool Until(Done done) {
        const REFERENCE_TIME deadline = MonotonicTime() + 5 * UNITS;
        while (!done()) {
            if (MonotonicTime() > deadline || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
                pa_mainloop_prepare(loop_, 100000) < 0 || pa_mainloop_poll(loop_) < 0 ||
                pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
        return true;
    }
    void Wait(pa_operation* op, const bool& done) {
        if (!op) return;
        Until([&] { return done; });
        pa_operation_unref(op);
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ok_ = false;
    std::vector<uint32_t> loaded_;
};

class SoundServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* why = std::getenv("LUMORA_PULSE_SKIP"))
            GTEST_SKIP() << "sound server: " << why;
        if (!std::getenv("LUMORA_PULSE_TEST"))
            GTEST_SKIP() << "run through sound_server.sh, which starts a private sound server";
        modules_ = std::make_unique<ServerModules>();
        ASSERT_TRUE(modules_->ok()) << "the sound server does not answer";
        char pattern[] = "/tmp/lumora-pulse-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
        devices::SetTestToneListed(false);
    }
    void TearDown() override {
        modules_.reset();
        if (fifo_ >= 0) ::close(fifo_);
        if (!dir_.empty()) fs::remove_all(dir_);
        devices::SetTestToneListed(std::nullopt);
    }

    // A microphone that plays what is written into its FIFO; returns the
    // module's index. (pipewire-pulse takes no spaces in a description here.)
    uint32_t AddMicrophone(const std::string& name, const std::string& description) {
        const fs::path fifo = dir_ / (name + ".fifo");
        EXPECT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        const uint32_t index =
            modules_->Load("module-pipe-source", "source_name=" + name + " file=" + fifo.string() +
                                                     " format=s16le rate=48000 channels=2"
                                                     " source_properties=device.description=" +
                                                     description);
        EXPECT_NE(PA_INVALID_INDEX, index);
        // The server holds the FIFO open for reading, so this does not block.
        fifo_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(fifo_, 0);
        return index;
    }
    // Writes as much of the test tone (from its second 0) as the FIFO takes:
    // with a 1 MiB pipe, over five seconds.
    void FeedTone() {
        ::fcntl(fifo_, F_SETPIPE_SZ, 1 << 20);
        std::vector<int16_t> tone(48000 * 2 * 6);
        devices::RenderTestTone(0, 2, tone);
        const ssize_t n = ::write(fifo_, tone.data(), tone.size() * 2);
        EXPECT_GT(n, 48000 * 4) << "the FIFO took less than a second";
    }
    uint32_t AddSpeakers(const std::string& name, const std::string& description) {
        const uint32_t index = modules_->Load(
            "module-null-sink",
            "sink_name=" + name + " sink_properties=device.description=" + description);
        EXPECT_NE(PA_INVALID_INDEX, index);
        return index;
    }

    // The listed device named `description`.
    std::optional<devices::DeviceInfo> Device(const std::u16string& description) {
        // The server announces new devices asynchronously: wait for it.
        const REFERENCE_TIME deadline = MonotonicTime() + 5 * UNITS;
        do {
            for (devices::DeviceInfo& d : devices::ListAllDevices(CLSID_AudioInputDeviceCategory))
                if (d.friendly_name == description) return std::move(d);
            ::usleep(20000);
        } while (MonotonicTime() < deadline);
        return std::nullopt;
    }

    std::unique_ptr<ServerModules> modules_;
    fs::path dir_;
    int fifo_ = -1;
};

TEST_F(SoundServer, MicrophonesFirstThenMonitorsByTheirDescriptions) {
    AddSpeakers("lumora_speakers", "Lumora-Speakers");
    AddMicrophone("lumora_listed_mic", "Mikrofon-Küche");
    ASSERT_TRUE(Device(u"Mikrofon-Küche"));
    ASSERT_TRUE(Device(u"Monitor of Lumora-Speakers"));

    const std::optional<std::vector<SoundSource>> sources = ListPulseSources(kSoundServerTimeout);
    ASSERT_TRUE(sources);
    const auto devices = devices::ListAllDevices(CLSID_AudioInputDeviceCategory);
    ASSERT_EQ(sources->size(), devices.size());
    // Every source once, by its description; no monitor before a microphone.
    bool seenMonitor = false;
    for (const devices::DeviceInfo& d : devices) {
        const auto s = std::find_if(sources->begin(), sources->end(), [&](const SoundSource& s) {
            return u"@device:lumora:pulse:" + Utf8ToWide(s.name) == d.display_name;
        });
        ASSERT_NE(sources->end(), s) << WideToUtf8(d.display_name);
        EXPECT_EQ(Utf8ToWide(s->description), d.friendly_name);
        EXPECT_FALSE(seenMonitor && !s->monitor) << s->name << " after a monitor";
        seenMonitor = seenMonitor || s->monitor;
    }
    EXPECT_TRUE(seenMonitor);

    devices::SetTestToneListed(true);
    EXPECT_EQ(devices::kTestToneFriendlyName,
              devices::ListAllDevices(CLSID_AudioInputDeviceCategory).at(0).friendly_name);
}

TEST_F(SoundServer, RecordsTheMicrophone) {
    AddMicrophone("lumora_tone_mic", "Tone-Microphone");
    const std::optional<devices::DeviceInfo> mic = Device(u"Tone-Microphone");
    ASSERT_TRUE(mic);
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(S_OK, mic->bind(&source));
    AudioGraph g(source.Get());
    ASSERT_EQ(S_OK, g.connected);
    ASSERT_EQ(S_OK, g.control->Run());
    // The tone from its first click on, once the recording runs.
    FeedTone();
    ASSERT_TRUE(g.sink->WaitForCount(60));
    ASSERT_EQ(S_OK, g.control->Stop());

    const std::vector<AudioBuffer> buffers = g.sink->buffers();
    for (size_t i = 1; i < buffers.size(); ++i) {
        ASSERT_EQ(1920u, buffers[i].pcm.size());
        EXPECT_EQ(200000, buffers[i].end - buffers[i].start);
        if (!buffers[i].discontinuity) {
            EXPECT_EQ(buffers[i - 1].end, buffers[i].start) << i;
        }
    }
    // From the end of the first click on, the recording is the tone (the
    // end, because the recording may begin within a click).
    const std::vector<int16_t> pcm = Joined(buffers);
    const int16_t last = static_cast<int16_t>(-devices::kClickAmplitude);
    size_t end = 0;  // sample index of the click's last frame
    while (end + 2 < pcm.size() && !(pcm[end] == last && pcm[end + 2] != last)) end += 2;
    ASSERT_LT(end + 2 * 24000, pcm.size()) << "no click in the recording";
    // A server that answers late (a busy machine) gets a silent buffer in its
    // place, which keeps time but shifts the rest: compare up to the first.
    // The tone itself never has 20 ms of silence.
    size_t stop = pcm.size();
    for (size_t i = 0, at = 0; i < buffers.size(); at += buffers[i++].pcm.size()) {
        const std::vector<int16_t>& b = buffers[i].pcm;
        if (at > end && std::all_of(b.begin(), b.end(), [](int16_t v) { return v == 0; })) {
            stop = at;
            break;
        }
    }
    const size_t frames = (stop - end) / 2;
    ASSERT_GE(frames, 14400u) << "less than 0.3 s of sound before the first late buffer";
    std::vector<int16_t> want(frames * 2);
    devices::RenderTestTone(devices::kClickFrames - 1, 2, want);
    size_t off = 0;
    for (size_t i = 0; i < want.size(); ++i) off += std::abs(want[i] - pcm[end + i]) > 2;
    EXPECT_EQ(0u, off) << "of " << want.size() << " samples from the click on";
}

TEST_F(SoundServer, ALostDeviceGoesOnWithSilenceAndOneEvent) {
    const uint32_t module = AddMicrophone("lumora_unplugged", "Unplugged-Microphone");
    const std::optional<devices::DeviceInfo> mic = Device(u"Unplugged-Microphone");
    ASSERT_TRUE(mic);
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(S_OK, mic->bind(&source));
    AudioGraph g(source.Get());
    ASSERT_EQ(S_OK, g.connected);
    FeedTone();
    ASSERT_EQ(S_OK, g.control->Run());
    ASSERT_TRUE(g.sink->WaitForCount(5));
    modules_->Unload(module);

    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool lost = false;
    while (!lost && g.events->GetEvent(&code, &p1, &p2, 5000) == S_OK) {
        lost = code == EC_DEVICE_LOST;
        if (lost) {
            EXPECT_EQ(reinterpret_cast<LONG_PTR>(source.Get()), p1);
        }
        g.events->FreeEventParams(code, p1, p2);
    }
    ASSERT_TRUE(lost) << "no EC_DEVICE_LOST";
    const size_t atLoss = g.sink->buffers().size();
    ASSERT_TRUE(g.sink->WaitForCount(atLoss + 10)) << "the stream stopped";
    ASSERT_EQ(S_OK, g.control->Stop());
    const std::vector<AudioBuffer> buffers = g.sink->buffers();
    for (size_t i = atLoss; i < buffers.size(); ++i) {
        EXPECT_TRUE(std::all_of(buffers[i].pcm.begin(), buffers[i].pcm.end(),
                                [](int16_t v) { return v == 0; }))
            << "buffer " << i << " after the loss";
        if (!buffers[i].discontinuity) {
            EXPECT_EQ(buffers[i - 1].end, buffers[i].start) << i;
        }
    }
    // Only one event for the loss.
    while (g.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        EXPECT_NE(EC_DEVICE_LOST, code);
        g.events->FreeEventParams(code, p1, p2);
    }
}

}  // namespace
}  // namespace lumora::audio
