// Sound sources through the sound server (libpulse's asynchronous API on a
// mainloop of our own, iterated with a deadline on the calling thread, so
// that nothing here waits without bound and no thread is started).
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

#include "../devices/audio_stream.h"
#include "../filters/create_object.h"
#include "platform/audio/sound_devices.h"

namespace lumora::audio {
namespace {

using devices::AudioFormat;
using devices::CAudioStream;

// Turns a relative timeout into a point on the monotonic clock. Passing that point around, not the
// duration, lets several waits in a row share one budget: Connect and the loop after it in Open
// and ListPulseSources use the same deadline.
REFERENCE_TIME DeadlineAfter(std::chrono::milliseconds ms) {
    return MonotonicTime() + static_cast<REFERENCE_TIME>(ms.count()) * MILLISECONDS;
}

// One client connection and the mainloop it runs on.
class PulseClient {
  public:
    // Either pointer may stay null when creation fails. That shows up as a false Connect, which
    // tests context_ first, and context_ is never set without loop_.
    PulseClient() {
        loop_ = pa_mainloop_new();
        if (loop_) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Lumora");
    }
    ~PulseClient() {
        // The context runs on the API of loop_, so it is disconnected and released before the loop
        // is freed.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_mainloop_free(loop_);
    }
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Never starts a server: one that does not run is not there.
    bool Connect(REFERENCE_TIME deadline) {
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        // The state only advances while the mainloop runs, so each pass checks it and then
        // iterates. A failed or terminated context ends the wait at once instead of using up the
        // deadline.
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(state) || !Iterate(deadline)) return false;
        }
    }
    bool Good() const { return context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

    // Runs the mainloop once, waiting at most until `deadline` (monotonic);
    // false once the deadline has passed or the loop failed.
    bool Iterate(REFERENCE_TIME deadline) {
        const REFERENCE_TIME left = deadline - MonotonicTime();
        if (left <= 0) return false;
        // The time left is in 100 ns units and pa_mainloop_prepare takes microseconds, hence the
        // division by 10: 50000 units (5 ms) become 5000. A remainder below 10 would round to 0, a
        // poll that does not wait, so it is raised to 1. A negative value would mean waiting
        // without bound, which the check above rules out.
        if (pa_mainloop_prepare(loop_, static_cast<int>(std::max<REFERENCE_TIME>(left / 10, 1))) <
            0)
            return false;
        // Prepare, poll and dispatch must run in this order. Callbacks such as OnReadable and
        // OnSourceInfo run inside the dispatch, on the thread that called Iterate.
        return pa_mainloop_poll(loop_) >= 0 && pa_mainloop_dispatch(loop_) >= 0;
    }

    pa_context* context() const { return context_; }

  private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// --- the capture stream ------------------------------------------------------

class CPulseStream final : public CAudioStream {
  public:
    CPulseStream(HRESULT* phr, CSource* filter, std::string source)
        : CAudioStream(phr, filter, {{48000, 2}}), source_(std::move(source)) {}
    ~CPulseStream() override { Close(); }

  protected:
    bool Open(const AudioFormat& format) override {
        // Each Open starts from nothing. An attempt that fails further down returns with its
        // client or stream still set, and the next Open or the destructor clears them here.
        Close();
        client_ = std::make_unique<PulseClient>();
        const REFERENCE_TIME deadline = DeadlineAfter(4 * kSoundServerTimeout);
        if (!client_->Connect(deadline)) return false;
        // Read copies the bytes straight into int16_t samples, so the server is asked for 16-bit
        // little-endian sound and converts if the source runs differently.
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, static_cast<uint32_t>(format.rate),
                                  static_cast<uint8_t>(format.channels)};
        frameBytes_ = static_cast<size_t>(format.channels) * 2;
        // At 48000 Hz stereo a frame has 4 bytes, so the limit is 192000 bytes.
        maxQueued_ = static_cast<size_t>(format.rate) * frameBytes_;  // one second
        stream_ = pa_stream_new(client_->context(), "Recording", &sampleFormat, nullptr);
        if (!stream_) return false;
        pa_stream_set_read_callback(stream_, &CPulseStream::OnReadable, this);
        pa_buffer_attr attr{};
        // The value -1 leaves a field to the server. Of the fields set here, only maxlength and
        // fragsize apply to recording; fragsize asks for pieces of one delivery buffer.
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(devices::AudioBufferFrames(format) * frameBytes_);
        // Not moved to another source when this one goes: the recording
        // stays on the device chosen, and its loss is reported.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0) return false;
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state) || !client_->Iterate(deadline)) return false;
        }
    }

    void Close() override {
        if (stream_) {
            // The callback goes first, so that nothing can call into this object while the stream
            // is torn down. The stream is released before the client because it belongs to the
            // client's context. With nothing open this is harmless, and a second call does no more
            // than the first.
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        client_.reset();
        queue_.clear();
    }

    Capture Read(uint64_t, std::span<int16_t> out, REFERENCE_TIME deadline) override {
        const size_t want = out.size_bytes();
        // The mainloop runs only while the queue is short, and OnReadable fills the queue from
        // within Iterate. Sound already queued is therefore delivered even after the stream has
        // failed; the loss is reported once less than a full buffer remains.
        while (queue_.size() < want && StreamGood() && client_->Iterate(deadline)) {
        }
        // A partial buffer stays queued for the next Read, so a timeout loses no sound.
        if (queue_.size() < want) return StreamGood() ? Capture::kNoData : Capture::kLost;
        std::memcpy(out.data(), queue_.data(), want);
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(want));
        return Capture::kOk;
    }

    void Restart() override {
        queue_.clear();
        // Clearing the queue drops what has arrived here, and the flush drops what the stream
        // still buffers. The flush is not waited for: giving up the reference does not cancel it,
        // and it proceeds as later calls to Iterate run the loop.
        if (stream_ && StreamGood())
            if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr))
                pa_operation_unref(op);
    }

  private:
    // Both levels must hold: a lost server connection shows in the context, a removed source in
    // the stream. The null checks cover the time before Open and after Close.
    bool StreamGood() const {
        return stream_ && client_ && client_->Good() &&
               pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    // Called from Iterate, so on the streaming thread.
    static void OnReadable(pa_stream* s, size_t, void* self) {
        auto* me = static_cast<CPulseStream*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0) {
            // Zero bytes means the buffer is empty. Nothing was peeked then, so pa_stream_drop
            // must not be called.
            if (bytes == 0) break;
            if (data) {
                const auto* p = static_cast<const uint8_t*>(data);
                me->queue_.insert(me->queue_.end(), p, p + bytes);
            } else {
                me->queue_.insert(me->queue_.end(), bytes, 0);  // a hole: silence
            }
            // Peek returns the same fragment until it is dropped, so holes are dropped like data.
            pa_stream_drop(s);
        }
        // A consumer far behind loses the oldest sound, whole frames only.
        if (me->queue_.size() > me->maxQueued_) {
            size_t drop = me->queue_.size() - me->maxQueued_;
            // Rounds up to a whole frame, or left and right would swap or samples split. With
            // 4-byte frames an excess of 1001 bytes gives 1001 + 3 = 1004; an excess of 1000 adds
            // (4 - 0) % 4 = 0.
            drop += (me->frameBytes_ - drop % me->frameBytes_) % me->frameBytes_;
            me->queue_.erase(me->queue_.begin(),
                             me->queue_.begin() + static_cast<std::ptrdiff_t>(drop));
        }
    }

    const std::string source_;
    // Streaming thread only.
    std::unique_ptr<PulseClient> client_;
    pa_stream* stream_ = nullptr;
    std::vector<uint8_t> queue_;  // received, not yet delivered
    size_t frameBytes_ = 4;
    size_t maxQueued_ = 0;
};

// A filter with one pin. Construction only stores the source's name; the server is first contacted
// in the pin's Open.
class CPulseSource final : public CSource {
  public:
    CPulseSource(IUnknown* outer, HRESULT* phr, std::string source)
        : CSource("Sound Server Source", outer, CLSID_LumoraPulseSource) {
        AddPin(std::make_unique<CPulseStream>(phr, this, std::move(source)));
    }
};

// Lives on the stack of ListPulseSources and is filled by OnSourceInfo during Iterate.
struct SourceList {
    std::vector<SoundSource> sources;
    bool done = false;
    bool failed = false;
};

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* list = static_cast<SourceList*>(data);
    // The callback runs once for each source with eol 0, then a last time with a positive eol at
    // the end of the list or a negative one on error. Both set done, so an error ends the wait
    // too.
    if (eol != 0) {
        list->done = true;
        list->failed = eol < 0;
        return;
    }
    // The name is what a stream later connects by, so an entry without one could not be opened.
    if (!info || !info->name) return;
    SoundSource s;
    s.name = info->name;
    s.description = info->description && *info->description ? info->description : info->name;
    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    list->sources.push_back(std::move(s));
}

}  // namespace

// An empty optional means no server answered in full within the timeout, and a partly received
// list is discarded. An empty vector is a valid answer: a server without sources.
std::optional<std::vector<SoundSource>> ListPulseSources(std::chrono::milliseconds timeout) {
    const REFERENCE_TIME deadline = DeadlineAfter(timeout);
    PulseClient client;
    if (!client.Connect(deadline)) return std::nullopt;
    SourceList list;
    pa_operation* op = pa_context_get_source_info_list(client.context(), OnSourceInfo, &list);
    if (!op) return std::nullopt;
    while (!list.done && client.Iterate(deadline)) {
    }
    // Still running means the deadline passed first. The operation holds a pointer to the local
    // list, so it is cancelled before that list goes out of scope.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!list.done || list.failed) return std::nullopt;
    return std::move(list.sources);
}

std::vector<SoundSource> InputsBeforeMonitors(std::vector<SoundSource> sources) {
    // Stable, so both groups keep the server's order: monitor A, mic 1, mic 2 becomes mic 1, mic
    // 2, monitor A.
    std::stable_partition(sources.begin(), sources.end(),
                          [](const SoundSource& s) { return !s.monitor; });
    return sources;
}

HRESULT CreatePulseSource(const std::string& name, IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    return lumora::detail::CreateObject<CPulseSource>(nullptr, IID_IBaseFilter,
                                                      reinterpret_cast<void**>(filter), name);
}

}  // namespace lumora::audio
