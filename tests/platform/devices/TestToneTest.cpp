// The test tone: its samples, its stream as a graph sees it, and where it
// is listed.
#include "platform/devices/test_tone.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "audio_fixture.h"
#include "platform/devices/device_provider.h"

namespace lumora::devices {
namespace {

using namespace lumora::test;

// Checks the test tone at three levels: samples rendered directly, buffers that a graph delivers
// into a recording sink, and the tone's entry in the device list. Tone renders any stretch from an
// absolute frame number, so delivered buffers can be compared with samples made apart from the
// graph. Pacing and listing are overrides set through free functions, not on a filter, so the
// tests that set them hand them back with nullopt.
std::vector<int16_t> Tone(uint64_t first, size_t frames, int channels = kToneChannels) {
    std::vector<int16_t> out(frames * static_cast<size_t>(channels));
    RenderTestTone(first, channels, out);
    return out;
}

TEST(TestTone, SineWithAClickAtTheStartOfEachSecond) {
    const size_t frames = 3 * kToneRate;
    const std::vector<int16_t> pcm = Tone(0, frames);
    std::vector<size_t> loud;  // frames louder than the sine can be
    int peak = 0, rising = 0;
    for (size_t f = 0; f < frames; ++f) {
        const int16_t v = pcm[2 * f];
        ASSERT_EQ(v, pcm[2 * f + 1]) << "frame " << f;  // both channels alike
        // The sine stays within kToneAmplitude, so a louder frame can only belong to a click.
        if (std::abs(v) > kToneAmplitude) loud.push_back(f);
        const size_t inSecond = f % kToneRate;
        // Click frames are left out so that the peak and the crossings measure the sine alone.
        if (inSecond < kClickFrames) continue;
        // The crossing count starts one frame later than the peak: the first frame after a click
        // has a negative click sample before it, which would look like an extra crossing.
        peak = std::max(peak, std::abs(int{v}));
        // Upward zero crossings within the first second count cycles.
        if (f < kToneRate && inSecond > kClickFrames && pcm[2 * (f - 1)] < 0 && v >= 0) ++rising;
    }
    // Built in ascending order like `loud`, so one comparison catches a click that is missing,
    // misplaced, too long or too short.
    std::vector<size_t> clicks;
    for (size_t s = 0; s < 3; ++s)
        for (size_t i = 0; i < kClickFrames; ++i) clicks.push_back(s * kToneRate + i);
    EXPECT_EQ(clicks, loud);
    EXPECT_EQ(kClickAmplitude, pcm[0]);
    EXPECT_EQ(-kClickAmplitude, pcm[2 * (kClickFrames - 1)]);
    // Each cycle crosses zero upward once, so one second's count is the frequency, give or take
    // one at the edges.
    EXPECT_NEAR(kToneHz, rising, 1);
    EXPECT_NEAR(kToneAmplitude, peak, 2);
}

TEST(TestTone, BuffersJoinWithoutASeam) {
    // 20 ms pieces give the same samples as one long run, also far from 0
    // and for other channel counts.
    for (const auto& [first, channels] : {std::pair<uint64_t, int>{0, 2}, {7'000'000'017, 2}, {5, 1}}) {
        const std::vector<int16_t> whole = Tone(first, 10 * 960, channels);
        std::vector<int16_t> pieces;
        for (uint64_t i = 0; i < 10; ++i) {
            // Piece i starts at frame first + i * 960, so the phase and the click position must
            // follow from the absolute frame number, not from the start of the buffer.
            const std::vector<int16_t> piece = Tone(first + i * 960, 960, channels);
            pieces.insert(pieces.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(whole, pieces) << first;
    }
    // An odd buffer leaves the trailing partial frame alone.
    std::vector<int16_t> odd(5, 7);
    // Five samples at two channels are two whole frames: indexes 0 to 3 may be written, index 4
    // must keep its 7.
    RenderTestTone(0, 2, odd);
    EXPECT_EQ(7, odd[4]);
}

class TestToneStream : public ::testing::Test {
  protected:
    void SetUp() override {
        // Unpaced by default, so the tests need not wait in real time for their buffers.
        SetTestTonePaced(false);
        ASSERT_EQ(S_OK, CreateTestTone(&tone_));
    }
    void TearDown() override { SetTestTonePaced(std::nullopt); }
    ComPtr<IBaseFilter> tone_;
};

TEST_F(TestToneStream, SixteenBitStereoAt48kHz) {
    AudioGraph g(tone_.Get());
    ASSERT_EQ(S_OK, g.connected);
    const ComPtr<IPin> out = Pins(tone_.Get(), PINDIR_OUTPUT).at(0);
    const CMediaType type = ConnectionType(out.Get());
    EXPECT_EQ(MEDIATYPE_Audio, *type.Type());
    EXPECT_EQ(MEDIASUBTYPE_PCM, *type.Subtype());
    EXPECT_EQ(FORMAT_WaveFormatEx, *type.FormatType());
    ASSERT_GE(type.FormatLength(), sizeof(WAVEFORMATEX));
    WAVEFORMATEX wfx;
    // Copied into a local structure, since the format block is only a run of bytes.
    std::memcpy(&wfx, type.Format(), sizeof wfx);
    EXPECT_EQ(WAVE_FORMAT_PCM, wfx.wFormatTag);
    EXPECT_EQ(2, wfx.nChannels);
    EXPECT_EQ(48000u, wfx.nSamplesPerSec);
    EXPECT_EQ(16, wfx.wBitsPerSample);
    // 2 channels x 16 bits / 8 = 4 bytes a frame, and 48000 x 4 = 192000 bytes a second.
    EXPECT_EQ(4, wfx.nBlockAlign);
    EXPECT_EQ(192000u, wfx.nAvgBytesPerSec);
    EXPECT_EQ(0, wfx.cbSize);
    // The pin takes no other format.
    CMediaType mono = type;
    // The copied media type has its own format block, so this edit leaves `type` as it was.
    auto* m = reinterpret_cast<WAVEFORMATEX*>(mono.Format());
    m->nChannels = 1;
    m->nBlockAlign = 2;
    EXPECT_NE(S_OK, out->QueryAccept(&mono));
}

// Unpaced, clocked or not: 20 ms buffers stamped back to back from 0, each
// holding the tone of its sample position.
TEST_F(TestToneStream, BuffersAreContinuousAndHoldTheTone) {
    for (const bool clocked : {true, false}) {
        SCOPED_TRACE(clocked ? "clocked" : "no clock");
        ComPtr<IBaseFilter> tone;
        // Each pass makes its own filter instead of using tone_, so both begin at stream position
        // 0.
        ASSERT_EQ(S_OK, CreateTestTone(&tone));
        AudioGraph g(tone.Get(), clocked);
        ASSERT_EQ(S_OK, g.connected);
        ASSERT_EQ(S_OK, g.control->Run());
        // 60 buffers are 1.2 s of sound. Buffer 50 starts at frame 48000, so the run also takes in
        // the click of the second second.
        ASSERT_TRUE(g.sink->WaitForCount(60));
        ASSERT_EQ(S_OK, g.control->Stop());
        // Read after Stop; there may be more than 60, so the checks below go by the real size.
        const std::vector<AudioBuffer> buffers = g.sink->buffers();
        for (size_t i = 0; i < buffers.size(); ++i) {
            const AudioBuffer& b = buffers[i];
            const auto n = static_cast<REFERENCE_TIME>(i);
            // Times count 100 ns units, 200000 to 20 ms; media times count frames, 960 to 20 ms.
            // Buffer 3 runs from 600000 to 800000 and from frame 2880 to 3840.
            ASSERT_EQ(n * 200000, b.start) << i;
            ASSERT_EQ((n + 1) * 200000, b.end) << i;
            ASSERT_EQ(n * 960, b.mediaStart);
            ASSERT_EQ((n + 1) * 960, b.mediaEnd);
            ASSERT_EQ(i == 0, b.discontinuity);
            ASSERT_EQ(960u * 2, b.pcm.size());
        }
        EXPECT_EQ(Tone(0, buffers.size() * 960), Joined(buffers));
    }
}

// Paced, buffer n is delivered when the graph's clock reaches its end: the
// run's stream time when Stop came covers every buffer delivered.
TEST_F(TestToneStream, PacedByTheGraphClock) {
    // Overrides the fixture's setting after tone_ was created but before the graph runs.
    SetTestTonePaced(true);
    AudioGraph g(tone_.Get());
    ASSERT_EQ(S_OK, g.connected);
    // Taken before Run, so the measured span cannot come out shorter than the run itself.
    const REFERENCE_TIME before = MonotonicTime();
    ASSERT_EQ(S_OK, g.control->Run());
    ASSERT_TRUE(g.sink->WaitForCount(5));
    const REFERENCE_TIME elapsed = MonotonicTime() - before;
    ASSERT_EQ(S_OK, g.control->Stop());
    const std::vector<AudioBuffer> buffers = g.sink->buffers();
    ASSERT_GE(buffers.size(), 5u);
    // The fifth buffer ends at 100 ms, so at least 98 ms must have passed. Only a lower bound is
    // checked: late delivery does not fail it.
    EXPECT_GE(elapsed, buffers[4].end - 2 * MILLISECONDS);
    for (size_t i = 1; i < buffers.size(); ++i) EXPECT_EQ(buffers[i - 1].end, buffers[i].start);
}

TEST(TestToneDevice, ListedFirstAndOnlyWhenAsked) {
    // Gives the list a known microphone beside the tone, so that coming first means something.
    // Other categories get nothing from it.
    struct Mic final : IDeviceProvider {
        std::vector<DeviceInfo> ListDevices(REFCLSID category) override {
            if (category != CLSID_AudioInputDeviceCategory) return {};
            return {{u"Some Mic", u"@device:test:mic", true, nullptr}};
        }
    };
    const ScopedDeviceProvider mic(std::make_shared<Mic>());
    auto names = [] {
        std::vector<std::u16string> out;
        // A device without a friendly name appears as "?" and still keeps its place in the order.
        for (const DeviceInfo& d : ListAllDevices(CLSID_AudioInputDeviceCategory))
            out.push_back(d.friendly_name.value_or(u"?"));
        return out;
    };
    auto has = [](const std::vector<std::u16string>& v, std::u16string_view s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };

    SetTestToneListed(false);
    EXPECT_FALSE(has(names(), kTestToneFriendlyName));
    EXPECT_TRUE(has(names(), u"Some Mic"));

    SetTestToneListed(true);
    const std::vector<std::u16string> listed = names();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(kTestToneFriendlyName, listed[0]);
    // First place alone would not reveal a second entry further down.
    EXPECT_EQ(1, std::count(listed.begin(), listed.end(), kTestToneFriendlyName));
    // The environment decides once the override is gone.
    SetTestToneListed(std::nullopt);
    ::setenv("LUMORA_TEST_AUDIO", "1", 1);
    // at(0) throws on an empty list, which fails the test instead of reading past the end.
    EXPECT_EQ(kTestToneFriendlyName, names().at(0));
    ::setenv("LUMORA_TEST_AUDIO", "0", 1);
    EXPECT_FALSE(has(names(), kTestToneFriendlyName));
    ::unsetenv("LUMORA_TEST_AUDIO");

    // The moniker binds to the tone.
    SetTestToneListed(true);
    // The variable is unset by now, so the listing rests on the override again.
    const DeviceInfo first = ListAllDevices(CLSID_AudioInputDeviceCategory).at(0);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, first.bind(&filter));
    CLSID clsid{};
    filter->GetClassID(&clsid);
    EXPECT_EQ(CLSID_LumoraTestTone, clsid);
    SetTestToneListed(std::nullopt);
}

}  // namespace
}  // namespace lumora::devices
