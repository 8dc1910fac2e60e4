// The machine's sound devices without a sound server: ALSA through a
// private configuration whose `file` device plays a known tone, and the
// provider's order and names.
#include "platform/audio/sound_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "audio_fixture.h"
#include "platform/devices/device_provider.h"
#include "platform/devices/test_tone.h"

namespace lumora::audio {
namespace {

namespace fs = std::filesystem;
using namespace lumora::test;

constexpr size_t kFileFrames = 48000;  // a second of the test tone

// Remembers an environment variable when constructed and puts it back when destroyed, unsetting it
// if it was not set before. The name is kept as a pointer, so it must outlive the object, as a
// string literal does.
class SavedEnv {
  public:
    explicit SavedEnv(const char* name) : name_(name) {
        // Copied into a string, because a later setenv may invalidate the pointer that getenv
        // returned.
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedEnv() {
        if (value_) ::setenv(name_, value_->c_str(), 1);
        else ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> value_;
};

// No sound server (PULSE_SERVER names a socket nobody listens on) and an
// ALSA configuration of three capture devices, one of them a file.
class AlsaDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char pattern[] = "/tmp/lumora-alsa-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
        // Interleaved stereo: 48000 frames of two samples, 96000 values or 192000 bytes in the
        // file.
        std::vector<int16_t> tone(kFileFrames * 2);
        devices::RenderTestTone(0, 2, tone);
        // The temporary stream is closed at the end of the statement, so the whole tone is on disk
        // before a device opens it.
        std::ofstream(dir_ / "tone.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(tone.data()),
                   static_cast<std::streamsize>(tone.size() * 2));
        std::ofstream(dir_ / "asound.conf") << R"(
pcm.lumora_line {
    type file
    slave.pcm { type null }
    file "/dev/null"
    infile ")" << (dir_ / "tone.raw").string() << R"("
    format "raw"
    hint { show on description "Line In" }
}
pcm.spare_mic {
    type null
    hint { show on description "Spare Mic" }
}
pcm.hidden { type null }
pcm.null { type null hint { show on description "Discard all samples" } }
)";
        ::setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "no-server").string()).c_str(), 1);
        // Keeps the test tone out of the list, so that index 0 is the first ALSA device.
        devices::SetTestToneListed(false);
    }
    void TearDown() override {
        devices::SetTestToneListed(std::nullopt);
        fs::remove_all(dir_);
    }

    // Pairs of friendly name and display name in the provider's order; a device without a name
    // would show up as "?".
    std::vector<std::pair<std::u16string, std::u16string>> Listed() {
        std::vector<std::pair<std::u16string, std::u16string>> out;
        for (const devices::DeviceInfo& d : devices::ListAllDevices(CLSID_AudioInputDeviceCategory))
            out.emplace_back(d.friendly_name.value_or(u"?"), d.display_name);
        return out;
    }

    // Built before SetUp changes the variables and destroyed after TearDown, so they hold the
    // original values and restore them last.
    SavedEnv alsa_{"ALSA_CONFIG_PATH"}, pulse_{"PULSE_SERVER"};
    fs::path dir_;
};

TEST_F(AlsaDevices, ListedWhenNoServerAnswersInConfigurationOrder) {
    // nullopt means that no server answered, which is the condition for the ALSA devices to be
    // listed.
    EXPECT_EQ(std::nullopt, ListPulseSources(kSoundServerTimeout));
    using Row = std::pair<std::u16string, std::u16string>;
    // Devices without a description and ALSA's own names are left out.
    EXPECT_EQ((std::vector<Row>{{u"Line In", u"@device:lumora:alsa:lumora_line"},
                                {u"Spare Mic", u"@device:lumora:alsa:spare_mic"}}),
              Listed());
    // Switched on, the test tone comes first and moves the ALSA devices down by one.
    devices::SetTestToneListed(true);
    const auto withTone = Listed();
    ASSERT_EQ(3u, withTone.size());
    EXPECT_EQ(devices::kTestToneFriendlyName, withTone[0].first);
    EXPECT_EQ(u"Line In", withTone[1].first);
}

TEST_F(AlsaDevices, SourceDeliversWhatTheDeviceRecords) {
    const auto devices = devices::ListAllDevices(CLSID_AudioInputDeviceCategory);
    ASSERT_FALSE(devices.empty());
    ComPtr<IBaseFilter> source;
    // The first device is "Line In", the one that plays tone.raw.
    ASSERT_EQ(S_OK, devices[0].bind(&source));
    // The file device records as fast as it is read: no clock, nothing waits.
    AudioGraph g(source.Get(), /*clocked=*/false);
    ASSERT_EQ(S_OK, g.connected);
    const CMediaType type = ConnectionType(Pins(source.Get(), PINDIR_OUTPUT).at(0).Get());
    ASSERT_GE(type.FormatLength(), sizeof(WAVEFORMATEX));
    WAVEFORMATEX wfx;
    // Copied into a local structure, which avoids alignment trouble; the length check above makes
    // sure that enough bytes are there.
    std::memcpy(&wfx, type.Format(), sizeof wfx);
    EXPECT_EQ(48000u, wfx.nSamplesPerSec);
    EXPECT_EQ(2, wfx.nChannels);
    EXPECT_EQ(16, wfx.wBitsPerSample);

    ASSERT_EQ(S_OK, g.control->Run());
    ASSERT_TRUE(g.sink->WaitForCount(30));
    ASSERT_EQ(S_OK, g.control->Stop());
    std::vector<AudioBuffer> buffers = g.sink->buffers();
    // Without a clock, more buffers than the file can fill may arrive before Stop. 48000 / 960
    // leaves at most the 50 that hold the tone.
    buffers.resize(std::min(buffers.size(), kFileFrames / 960));  // the file's length
    for (size_t i = 0; i < buffers.size(); ++i) {
        // Each buffer has 960 frames of two channels, 1920 samples. Media positions count frames,
        // so buffer 3 starts at 2880.
        ASSERT_EQ(960u * 2, buffers[i].pcm.size());
        ASSERT_EQ(static_cast<LONGLONG>(i) * 960, buffers[i].mediaStart);
        ASSERT_GE(buffers[i].start, 0);
        if (i > 0) {
            // Times must join without a gap or overlap, and a buffer after the first must not be
            // marked as a break.
            ASSERT_EQ(buffers[i - 1].end, buffers[i].start) << i;
            ASSERT_FALSE(buffers[i].discontinuity);
        }
        // In units of 100 ns this is 20 ms, the length of 960 frames at 48000 Hz.
        ASSERT_EQ(200000, buffers[i].end - buffers[i].start);
    }
    // The start of a stream counts as a break, so the first buffer carries the mark.
    EXPECT_TRUE(buffers[0].discontinuity);
    // Renders the same stretch of the tone from frame 0 again and compares it sample for sample,
    // so a lost, repeated or shifted frame fails the test.
    std::vector<int16_t> want(buffers.size() * 960 * 2);
    devices::RenderTestTone(0, 2, want);
    EXPECT_EQ(want, Joined(buffers));
}

TEST_F(AlsaDevices, AMissingDeviceDoesNotBind) {
    ComPtr<IBaseFilter> source;
    EXPECT_EQ(VFW_E_NOT_FOUND, CreateAlsaSource("no_such_device", &source));
    EXPECT_FALSE(source);
}

// The input mixes both kinds, so the result also shows that the order within each kind is kept:
// mic1 before mic2, a.monitor before b.monitor.
TEST(SoundSources, MicrophonesBeforeMonitors) {
    const std::vector<SoundSource> in = {{"a.monitor", "Monitor of A", true},
                                         {"mic1", "Mic 1", false},
                                         {"b.monitor", "Monitor of B", true},
                                         {"mic2", "Mic 2", false}};
    std::vector<std::string> order;
    for (const SoundSource& s : InputsBeforeMonitors(in)) order.push_back(s.name);
    EXPECT_EQ((std::vector<std::string>{"mic1", "mic2", "a.monitor", "b.monitor"}), order);
}

}  // namespace
}  // namespace lumora::audio
