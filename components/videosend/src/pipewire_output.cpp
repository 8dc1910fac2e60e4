/*
 * Publishes frames as a PipeWire camera node. Deliver, on the caller's thread, has Ensure provide
 * a connection and a stream of the right size and rate, then fills a free buffer and hands it to
 * the library. The library's loop thread runs the callbacks, which only note state, failure and
 * the negotiated format; both sides meet under the loop's lock. Teardown is left to the caller's
 * thread: a failure drops the connection until the retry interval has passed, while a new size or
 * rate replaces just the stream.
 */
#include "pipewire_output.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <strings.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "frame_period.h"
#include "packed_rgb.h"
#include "yuyv.h"

namespace lumora::videosend {

namespace {

// pw_init runs once for the process, however many cameras are made and from whichever threads.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

uint64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The picture's width and row length in a format the node offers.
struct Layout {
    uint32_t width = 0;
    size_t stride = 0;
};
// Gives the width and row length that must be negotiated for a format, so that offer, check and
// fill agree. YUY2 may have another width than the picture, because two pixels share their colour
// samples.
std::optional<Layout> LayoutOf(uint32_t format, int width) {
    switch (format) {
        case SPA_VIDEO_FORMAT_YUY2:
            return Layout{static_cast<uint32_t>(YuyvWidth(width)),
                          static_cast<size_t>(YuyvWidth(width)) * 2};
        case SPA_VIDEO_FORMAT_BGRx:
            return Layout{static_cast<uint32_t>(width), static_cast<size_t>(width) * 4};
        // At width 5 a row has 15 bytes: 15 + 3 = 18, rounded down to a multiple of 4, gives 16.
        // At width 4 the 12 bytes stay 12.
        case SPA_VIDEO_FORMAT_RGB:  // rows padded to 4 bytes, as GStreamer lays them out
            return Layout{static_cast<uint32_t>(width),
                          (static_cast<size_t>(width) * 3 + 3) & ~size_t{3}};
        default:
            return std::nullopt;
    }
}

}  // namespace

bool PipeWireCameraWanted(const char* setting) {
    if (!setting) return true;
    // The whole word must match, in any case: "OFF" turns the camera off, "00" does not.
    for (const char* off : {"0", "off", "no", "false"})
        if (strcasecmp(setting, off) == 0) return false;
    return true;
}

// Holds the PipeWire objects, which depend on each other in the order loop, context, core, stream
// and are taken down in reverse. A null pointer means that the object does not exist, and the
// methods decide by that what to make or destroy. Loop and context outlive a lost connection.
struct PipeWireCamera::Impl {
    Impl(std::chrono::milliseconds retry_interval,
         std::function<std::chrono::steady_clock::time_point()> clock)
        : retry(retry_interval), now(std::move(clock)) {}

    const std::chrono::milliseconds retry;
    const std::function<std::chrono::steady_clock::time_point()> now;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    // The library links these hooks into its listener lists, so they must not move while
    // registered. Impl sits behind a pointer and keeps its address.
    spa_hook core_listener{};
    spa_hook stream_listener{};

    // Under the loop's lock: what the callbacks note.
    bool broken = false;  // the connection or the stream failed
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    uint32_t format = SPA_VIDEO_FORMAT_UNKNOWN;  // negotiated, at the stream's size
    // Meaningful only while `format` is not UNKNOWN; OnParamChanged sets the two together.
    Layout layout;

    // The caller's thread; written under the lock, which the callbacks read them under.
    int stream_width = 0, stream_height = 0;
    int64_t stream_time_per_frame = 0;
    // Empty until the first attempt, which therefore needs no wait.
    std::optional<std::chrono::steady_clock::time_point> last_attempt;
    uint32_t seq = 0;

    // Atomic so that Stats can read them without the loop's lock, which may not even exist yet.
    std::atomic<uint64_t> delivered{0}, dropped{0}, connects{0};
    std::atomic<bool> published{false};

    // An empty `now` falls back to the steady clock.
    std::chrono::steady_clock::time_point Now() const {
        return now ? now() : std::chrono::steady_clock::now();
    }

    static void OnCoreError(void* data, uint32_t id, int, int, const char*) {
        // Errors of other objects carry other ids and are ignored. The flag is all that is set
        // here, since destroying the core inside its own callback would pull it away from the
        // running library code; Ensure does that later.
        if (id == PW_ID_CORE) static_cast<Impl*>(data)->broken = true;  // the daemon went
    }

    static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Impl*>(data);
        self->state = state;
        // Unconnected without our asking (our own destroy removes the listener
        // first): the daemon took the node away.
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
            self->broken = true;
        // Paused counts as published: the node is there, though nobody takes frames. Deliver sends
        // only while the state is STREAMING.
        self->published = state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING;
    }

    static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format) return;
        // Reset before the checks, so that every early return below leaves no format and Deliver
        // sends nothing. A null `param` means that the format was cleared.
        self->format = SPA_VIDEO_FORMAT_UNKNOWN;
        spa_video_info_raw info{};
        if (!param || spa_format_video_raw_parse(param, &info) < 0) return;
        // The size must be the one this stream offered, because Fill computes its row length and
        // byte count from it.
        const std::optional<Layout> layout = LayoutOf(info.format, self->stream_width);
        if (!layout || info.size.width != layout->width ||
            info.size.height != static_cast<uint32_t>(self->stream_height))
            return;
        self->format = info.format;
        self->layout = *layout;

        // The pods lie in this stack buffer and `params` points into it, so they must be handed
        // over before the function returns.
        uint8_t storage[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        // For BGRx at 640 x 480 this is 2560 * 480 = 1228800 bytes in each buffer.
        const auto size =
            static_cast<int32_t>(layout->stride * static_cast<size_t>(self->stream_height));
        const spa_pod* params[2];
        // Asks for 4 buffers but accepts 2 to 8, each with one block, in plain memory or behind a
        // file descriptor.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,  //
            SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks,
            SPA_POD_Int(1),  //
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(static_cast<int32_t>(layout->stride)), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,  //
                                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                                       SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->stream, params, 2);
    }

    // Loop lock held.
    void DestroyStream() {
        if (!stream) return;
        // The listener goes first, so no callback will report the end of the stream. That is why
        // the fields the callbacks normally keep are reset by hand below.
        spa_hook_remove(&stream_listener);
        pw_stream_destroy(stream);
        stream = nullptr;
        state = PW_STREAM_STATE_UNCONNECTED;
        format = SPA_VIDEO_FORMAT_UNKNOWN;
        published = false;
    }

    // Loop lock held.
    void Disconnect() {
        // The stream was made on this core and has to go before it.
        DestroyStream();
        if (!core) return;
        spa_hook_remove(&core_listener);
        pw_core_disconnect(core);
        core = nullptr;
    }

    bool Connect() {
        // Static because the listener keeps a pointer to the table long after this call.
        static const pw_core_events kCoreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = OnCoreError;
            return e;
        }();
        // Made on the first attempt and kept for later ones. If a step fails, both pointers return
        // to null and the next attempt starts from the beginning. The context is created before
        // the loop's thread runs, so this part needs no lock.
        if (!loop) {
            InitLibrary();
            loop = pw_thread_loop_new("lumora-pipewire", nullptr);
            if (!loop) return false;
            context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
            if (!context || pw_thread_loop_start(loop) < 0) {
                if (context) pw_context_destroy(context);
                pw_thread_loop_destroy(loop);
                context = nullptr;
                loop = nullptr;
                return false;
            }
        }
        pw_thread_loop_lock(loop);
        core = pw_context_connect(context, nullptr, 0);
        if (core) {
            // Clears the failure of the previous connection; otherwise Ensure would tear down the
            // new one at the next frame. It happens under the lock and before the listener is
            // added, so a new error cannot be lost.
            broken = false;
            core_listener = {};
            pw_core_add_listener(core, &core_listener, &kCoreEvents, this);
        }
        pw_thread_loop_unlock(loop);
        return core != nullptr;
    }

    // Loop lock held.
    bool CreateStream(int width, int height, int64_t time_per_frame) {
        static const pw_stream_events kStreamEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = OnStateChanged;
            e.param_changed = OnParamChanged;
            return e;
        }();
        // Stored before the stream connects, because OnParamChanged compares the negotiated size
        // with them.
        stream_width = width;
        stream_height = height;
        stream_time_per_frame = time_per_frame;
        // The media class "Video/Source" is what lets other programs list the node as a camera.
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
            "Camera", PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, kPipeWireCameraName,
            PW_KEY_NODE_DESCRIPTION, kPipeWireCameraName, nullptr);
        if (!props) return false;
        stream = pw_stream_new(core, kPipeWireCameraName, props);  // takes the properties
        if (!stream) return false;
        stream_listener = {};
        pw_stream_add_listener(stream, &stream_listener, &kStreamEvents, this);

        const FramePeriod period = FramePeriodOf(time_per_frame);
        // A rate is the period turned over: 400000 units of 100 ns reduce to 1/25 s, so the rate
        // is 25/1.
        spa_fraction rate{period.den, period.num};
        spa_rectangle yuyv_size{static_cast<uint32_t>(YuyvWidth(width)),
                                static_cast<uint32_t>(height)};
        spa_rectangle rgb_size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        // Two offers are needed because YUY2 may differ from the RGB formats in width, and one
        // offer states a single size. YUY2 comes first, as the preferred one.
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,  //
            SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&yuyv_size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
        // The first value of an enum choice is its default, so BGRx stands there twice and the
        // count of 3 covers two formats.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,  //
            SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_RGB),
            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&rgb_size), SPA_FORMAT_VIDEO_framerate,
            SPA_POD_Fraction(&rate)));
        // As a driver the stream starts processing cycles itself, which Deliver does for each sent
        // frame. Mapped buffers give Fill a pointer to write through.
        const auto flags =
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS);
        if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 2) < 0) {
            DestroyStream();
            return false;
        }
        return true;
    }

    // A node at the picture's size and rate, connecting when the retry
    // interval allows. Caller's thread, without the lock.
    bool Ensure(int width, int height, int64_t time_per_frame) {
        // Only the caller's thread sets or clears `core` and `stream`, so it may test them without
        // the lock. What the callbacks write, such as `broken`, needs it.
        if (core) {
            pw_thread_loop_lock(loop);
            if (broken) {
                Disconnect();
                // The wait counts from the moment the failure is noticed. With a retry of 2 s, a
                // break seen at 10 s makes every call return false until 12 s.
                last_attempt = Now();
            } else if (stream && (width != stream_width || height != stream_height ||
                                  time_per_frame != stream_time_per_frame)) {
                DestroyStream();
            }
            pw_thread_loop_unlock(loop);
        }
        if (!core) {
            const auto t = Now();
            if (last_attempt && t - *last_attempt < retry) return false;
            // Noted before connecting, so a failed attempt also starts the wait. `connects` counts
            // attempts, not successes.
            last_attempt = t;
            ++connects;
            if (!Connect()) return false;
        }
        if (stream) return true;
        pw_thread_loop_lock(loop);
        const bool made = CreateStream(width, height, time_per_frame);
        if (!made) {
            // Dropping the core as well sends the next calls through the retry wait; if it stayed,
            // a failing stream would be tried again at every frame.
            Disconnect();
            last_attempt = Now();
        }
        pw_thread_loop_unlock(loop);
        return made;
    }

    // Loop lock held: a buffer that goes back without a picture.
    static void MarkEmpty(pw_buffer* buffer) {
        // A dequeued buffer has to go back even when nothing was written. Size 0 and the corrupted
        // flag tell the consumer to skip its old contents.
        spa_buffer* buf = buffer->buffer;
        if (buf->n_datas < 1 || !buf->datas[0].chunk) return;
        buf->datas[0].chunk->size = 0;
        buf->datas[0].chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
    }

    // Loop lock held; the negotiated format at the picture's size.
    bool Fill(pw_buffer* buffer, std::span<const uint8_t> bgr, int width, int height,
              bool bottom_up, std::span<const uint8_t> yuyv) {
        spa_buffer* buf = buffer->buffer;
        // A buffer may come without mapped memory, and `data` is then null.
        if (buf->n_datas < 1 || !buf->datas[0].data || !buf->datas[0].chunk) return false;
        spa_data& d = buf->datas[0];
        const size_t size = layout.stride * static_cast<size_t>(height);
        // The size was requested in OnParamChanged, but the memory actually given decides; a
        // smaller block is refused before anything is written.
        if (d.maxsize < size) return false;
        const std::span<uint8_t> out(static_cast<uint8_t*>(d.data), size);
        bool done = false;
        switch (format) {
            case SPA_VIDEO_FORMAT_YUY2:
                // A YUYV picture that the caller has already converted is copied if its size fits
                // exactly. Otherwise, as when `yuyv` is empty, the conversion from `bgr` happens
                // here.
                if (yuyv.size() == size) {
                    std::memcpy(out.data(), yuyv.data(), size);
                    done = true;
                } else {
                    done = BgrToYuyv(bgr, width, height, bottom_up, out);
                }
                break;
            case SPA_VIDEO_FORMAT_BGRx:
                done = BgrToPacked(bgr, width, height, bottom_up, PackedLayout::kBgrx, out,
                                   layout.stride);
                break;
            case SPA_VIDEO_FORMAT_RGB:
                done = BgrToPacked(bgr, width, height, bottom_up, PackedLayout::kRgb, out,
                                   layout.stride);
                break;
        }
        if (!done) return false;
        d.chunk->offset = 0;
        d.chunk->size = static_cast<uint32_t>(size);
        d.chunk->stride = static_cast<int32_t>(layout.stride);
        d.chunk->flags = SPA_CHUNK_FLAG_NONE;
        // The header is present only if the consumer agreed to it, so a frame without one is still
        // valid.
        if (auto* h = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
            h->flags = 0;
            h->offset = 0;
            // The time stamp is the moment of filling, not the frame's time in the source stream.
            h->pts = static_cast<int64_t>(MonotonicNs());
            h->dts_offset = 0;
            // Counts filled headers alone, so dropped frames leave no gap in the numbers. It
            // carries on when the stream is replaced.
            h->seq = seq++;
        }
        return true;
    }
};

PipeWireCamera::PipeWireCamera(std::chrono::milliseconds retry,
                               std::function<std::chrono::steady_clock::time_point()> now)
    : impl_(std::make_unique<Impl>(retry, std::move(now))) {}

PipeWireCamera::~PipeWireCamera() {
    // Without a loop no frame ever got as far as connecting, and there is nothing to release.
    if (!impl_->loop) return;
    pw_thread_loop_lock(impl_->loop);
    impl_->Disconnect();
    // The lock must be released before the stop, which waits for the loop's thread; that thread
    // may need the lock to finish. The context is destroyed once the thread is gone, but before
    // the loop it was built on.
    pw_thread_loop_unlock(impl_->loop);
    pw_thread_loop_stop(impl_->loop);
    pw_context_destroy(impl_->context);
    pw_thread_loop_destroy(impl_->loop);
}

bool PipeWireCamera::Deliver(std::span<const uint8_t> bgr, int width, int height, bool bottom_up,
                             int64_t time_per_frame, std::span<const uint8_t> yuyv) {
    Impl& m = *impl_;
    bool sent = false;
    if (width > 0 && height > 0 && m.Ensure(width, height, time_per_frame)) {
        pw_thread_loop_lock(m.loop);
        // Checked anew because the callbacks may have run since Ensure let go of the lock. The
        // stream itself cannot have vanished, as only this thread destroys it.
        if (!m.broken && m.state == PW_STREAM_STATE_STREAMING &&
            m.format != SPA_VIDEO_FORMAT_UNKNOWN) {
            // No free buffer: the consumer has not given the last ones back.
            if (pw_buffer* buffer = pw_stream_dequeue_buffer(m.stream)) {
                sent = m.Fill(buffer, bgr, width, height, bottom_up, yuyv);
                if (!sent) m.MarkEmpty(buffer);
                // Queued whether or not it was filled; a buffer kept back would be missing from
                // the pool, which would soon run dry.
                pw_stream_queue_buffer(m.stream, buffer);
                // When another node drives the graph, that node starts the cycle and takes the
                // queued buffer.
                if (sent && pw_stream_is_driving(m.stream)) pw_stream_trigger_process(m.stream);
            }
        }
        pw_thread_loop_unlock(m.loop);
    }
    // Each call counts exactly once. A frame that nobody was watching, or one with a bad size,
    // counts as dropped.
    ++(sent ? m.delivered : m.dropped);
    return sent;
}

PipeWireCameraStats PipeWireCamera::Stats() const {
    // The four values are read one after the other, so during a delivery they may belong to
    // slightly different moments.
    return {impl_->delivered.load(), impl_->dropped.load(), impl_->connects.load(),
            impl_->published.load()};
}

}  // namespace lumora::videosend
