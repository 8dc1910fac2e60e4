// The audio capture pin over a device that stalls, goes away, or cannot be
// opened any more: the stream goes on with silence that keeps time, and only
// a lost device is reported, once.
// The device is a fake at the hook the real ones implement (Read).
#include "audio_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio_fixture.h"

namespace lumora::devices {
namespace {

using namespace lumora::test;

constexpr CLSID kFakeDeviceClsid = MakeGuid("0E4B7D21-93A6-4C1F-8B52-D7E6A9C3F184");

// Opens or not, delivers `good` buffers of ones, then behaves as `after`
// says: a device that has nothing more (waits until the deadline) or one
// that is gone.
class CFakeDeviceStream final : public CAudioStream {
  public:
    using CAudioStream::Capture;
    CFakeDeviceStream(HRESULT* phr, CSource* filter, bool opens, size_t good, Capture after)
        : CAudioStream(phr, filter, {{48000, 2}}), opens_(opens), good_(good), after_(after) {}

  protected:
    bool Open(const AudioFormat&) override { return opens_; }
    Capture Read(uint64_t, std::span<int16_t> out, REFERENCE_TIME deadline) override {
        if (reads_++ < good_) {
            std::fill(out.begin(), out.end(), int16_t{1});
            return Capture::kOk;
        }
        if (after_ == Capture::kNoData)
            while (MonotonicTime() < deadline && !WaitForStop(1)) {
            }
        return after_;
    }

  private:
    const bool opens_;
    const size_t good_;
    const Capture after_;
    size_t reads_ = 0;
};

class CFakeDevice final : public CSource {
  public:
    CFakeDevice(HRESULT* phr, bool opens, size_t good, CFakeDeviceStream::Capture after)
        : CSource("Fake Device", nullptr, kFakeDeviceClsid) {
        AddPin(std::make_unique<CFakeDeviceStream>(phr, this, opens, good, after));
    }
};

using Capture = CFakeDeviceStream::Capture;

struct Case {
    const char* name;
    bool opens;
    size_t good;  // buffers with sound
    Capture after;
    bool lost;
};

TEST(AudioStream, ADeviceThatStallsOrGoesGivesSilenceThatKeepsTime) {
    for (const Case& c : {Case{"stalled", true, 3, Capture::kNoData, false},
                          Case{"lost", true, 3, Capture::kLost, true},
                          Case{"gone before the start", false, 0, Capture::kLost, true}}) {
        SCOPED_TRACE(c.name);
        ComPtr<IBaseFilter> device = MakeFilter<CFakeDevice>(nullptr, c.opens, c.good, c.after);
        AudioGraph g(device.Get());
        ASSERT_EQ(S_OK, g.connected);
        ASSERT_EQ(S_OK, g.control->Run());
        ASSERT_TRUE(g.sink->WaitForCount(10));
        ASSERT_EQ(S_OK, g.control->Stop());

        const std::vector<AudioBuffer> buffers = g.sink->buffers();
        for (size_t i = 0; i < buffers.size(); ++i) {
            const int16_t want = i < c.good ? 1 : 0;
            ASSERT_TRUE(std::all_of(buffers[i].pcm.begin(), buffers[i].pcm.end(),
                                    [&](int16_t v) { return v == want; }))
                << "buffer " << i;
            if (i > 0) {
                ASSERT_EQ(buffers[i - 1].end, buffers[i].start) << i;
                ASSERT_FALSE(buffers[i].discontinuity) << i;
            }
        }
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        int lostEvents = 0;
        while (g.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            if (code == EC_DEVICE_LOST) {
                ++lostEvents;
                EXPECT_EQ(reinterpret_cast<LONG_PTR>(device.Get()), p1);
            }
            g.events->FreeEventParams(code, p1, p2);
        }
        EXPECT_EQ(c.lost ? 1 : 0, lostEvents);
    }
}

}  // namespace
}  // namespace lumora::devices
