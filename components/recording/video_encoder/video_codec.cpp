/*
 * Converts BGR pictures to YUV 4:2:0 with swscale and encodes them with libavcodec. Open builds
 * the codec context and one reusable frame, Encode fills and sends that frame, and Finish flushes
 * the encoder; both pass packets on through Drain. Timestamps inside the encoder count frames, so
 * m_times keeps each picture's original times until its packet comes out. After Finish the encoder
 * takes no further pictures until Open is called again.
 */
#include "video_codec.h"

#include <algorithm>
#include <climits>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace lumora::recording {

namespace {
// Time units per second, for times in units of 100 ns.
constexpr int64_t kUnits = 10'000'000;

// Rates the MPEG-2 sequence header carries without an extension; MPEG-1 has
// the same list.
constexpr AVRational kMpegRates[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                     {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
}  // namespace

// Out-of-range values are clamped first, so the result is an odd scale from 3 to 31: 5 gives 3 + 2
// * 4 = 11, and 20 counts as 15 and gives 31.
int QuantiserForQuality(int nibble) {
    nibble = std::clamp(nibble, 0, 15);
    if (nibble == 0) nibble = 1;
    return 3 + 2 * (nibble - 1);
}

// A period of 400000 is exactly 25 fps; 333333 is about 30.00003 fps and picks 30/1 rather than
// 30000/1001. A period of zero or less counts as 30 fps.
void NearestMpegFrameRate(int64_t framePeriod, bool, int* num, int* den) {
    const double fps = framePeriod > 0 ? static_cast<double>(kUnits) / framePeriod : 30.0;
    const AVRational* best = &kMpegRates[4];
    double bestError = INFINITY;
    for (const AVRational& r : kMpegRates) {
        const double error = std::fabs(av_q2d(r) - fps);
        if (error < bestError) bestError = error, best = &r;
    }
    *num = best->num;
    *den = best->den;
}

VideoCodec::VideoCodec() = default;
VideoCodec::~VideoCodec() {
    Close();
}

// Starts by closing, so an open codec can be reopened with new settings. The failure paths leave
// it closed, with nothing allocated.
HRESULT VideoCodec::Open(const VideoCodecSettings& settings) {
    Close();
    if (settings.width <= 0 || settings.height <= 0 || settings.width > 4096 ||
        settings.height > 4096 || (settings.width & 1) || (settings.height & 1))
        return E_INVALIDARG;
    m_settings = settings;
    const AVCodec* codec =
        avcodec_find_encoder(settings.mpeg1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
    if (!codec) return E_FAIL;
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_packet) {
        Close();
        return E_OUTOFMEMORY;
    }
    int num = 30, den = 1;
    NearestMpegFrameRate(settings.framePeriod, settings.mpeg1, &num, &den);
    m_ctx->width = settings.width;
    m_ctx->height = settings.height;
    m_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    m_ctx->framerate = AVRational{num, den};
    // One tick is one frame, so a pts is a frame number and must rise by at least 1 from picture
    // to picture.
    m_ctx->time_base = AVRational{den, num};
    // Integer division rounds down: 25 fps gives 12 frames and 30000/1001 gives 14. The lower
    // limit of 1 keeps the GOP size from becoming zero.
    const int halfSecond = std::max(1, num / (2 * den));
    m_ctx->gop_size =
        settings.gopFrames > 0 ? std::min(settings.gopFrames, halfSecond) : halfSecond;
    m_ctx->max_b_frames = 0;
    m_ctx->thread_count = 1;
    if (settings.bitRate > 0) {
        m_ctx->bit_rate = settings.bitRate;
    } else {
        // Constant quality needs both the flag and a quality in libavcodec's lambda units, hence
        // the FF_QP2LAMBDA factor. Encode copies the value to each frame.
        m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
        m_ctx->global_quality = std::clamp(settings.quantiser, 1, 31) * FF_QP2LAMBDA;
    }
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        Close();
        return E_FAIL;
    }
    // av_frame_get_buffer works out the allocation from format, width and height, so these are set
    // first.
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = settings.width;
    m_frame->height = settings.height;
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        Close();
        return E_OUTOFMEMORY;
    }
    m_sws = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGR24, settings.width,
                           settings.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                           nullptr);
    if (!m_sws) {
        Close();
        return E_OUTOFMEMORY;
    }
    m_lastPts = INT64_MIN;
    m_times.clear();
    return S_OK;
}

HRESULT VideoCodec::Encode(const uint8_t* bgr, size_t size, size_t stride, int64_t start,
                           int64_t end, const PacketSink& sink) {
    if (!m_ctx) return E_UNEXPECTED;
    // The last row may lack its padding: 322 by 2 pixels at stride 968 need 968 + 966 = 1934
    // bytes, not 1936.
    const size_t rowBytes = static_cast<size_t>(m_settings.width) * 3;
    if (!bgr || stride < rowBytes || stride > INT_MAX ||
        size < stride * static_cast<size_t>(m_settings.height - 1) + rowBytes)
        return S_FALSE;  // a short picture is skipped
    if (!av_frame_is_writable(m_frame)) {
        // The encoder still holds the last picture: take a fresh buffer
        // rather than a copy of one about to be overwritten.
        av_frame_unref(m_frame);
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = m_settings.width;
        m_frame->height = m_settings.height;
        if (av_frame_get_buffer(m_frame, 0) < 0) return E_OUTOFMEMORY;
    }
    const uint8_t* src[1] = {bgr};
    int srcStride[1] = {static_cast<int>(stride)};
    // Starting at the last row in memory with a negative stride makes swscale read upwards, which
    // turns the picture over without an extra copy.
    if (m_settings.bottomUp) {
        src[0] = bgr + stride * static_cast<size_t>(m_settings.height - 1);
        srcStride[0] = -srcStride[0];
    }
    sws_scale(m_sws, src, srcStride, 0, m_settings.height, m_frame->data, m_frame->linesize);

    // Converts the start time to the nearest frame number: at 25 fps, 10,000,000 becomes 25.
    int64_t pts = av_rescale(start, m_ctx->framerate.num,
                             static_cast<int64_t>(m_ctx->framerate.den) * kUnits);
    // Close pictures can round to the same number. At 25 fps, starts of 400000 and 500000 both
    // give 1, so the second becomes 2; its packet still carries 500000, taken from m_times.
    if (m_lastPts != INT64_MIN && pts <= m_lastPts) pts = m_lastPts + 1;
    m_lastPts = pts;
    m_frame->pts = pts;
    m_frame->quality = m_ctx->global_quality;
    m_frame->pict_type = AV_PICTURE_TYPE_NONE;
    // Queued before sending so that Drain can find it, and taken back if the encoder refuses the
    // frame.
    m_times.push_back({pts, start, end});
    if (avcodec_send_frame(m_ctx, m_frame) < 0) {
        m_times.pop_back();
        return E_FAIL;
    }
    return Drain(sink);
}

HRESULT VideoCodec::Finish(const PacketSink& sink) {
    if (!m_ctx) return S_OK;
    // A null frame tells libavcodec that the input has ended, which releases the packets it still
    // holds.
    if (avcodec_send_frame(m_ctx, nullptr) < 0) return S_OK;
    return Drain(sink);
}

HRESULT VideoCodec::Drain(const PacketSink& sink) {
    for (;;) {
        const int r = avcodec_receive_packet(m_ctx, m_packet);
        // EAGAIN means the encoder wants another picture first, EOF that it is fully flushed; both
        // end the loop normally.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
        if (r < 0) return E_FAIL;
        // Entries older than the packet's pts belong to pictures that gave no packet; they are
        // dropped so that the front can match.
        int64_t start = 0, end = 0;
        while (!m_times.empty() && m_times.front().pts < m_packet->pts) m_times.pop_front();
        if (!m_times.empty() && m_times.front().pts == m_packet->pts) {
            start = m_times.front().start;
            end = m_times.front().end;
            m_times.pop_front();
        } else {
            // Without a matching entry the start is worked back from the frame number, 25 at 25
            // fps giving 10,000,000, and the duration is zero.
            start = av_rescale(m_packet->pts, static_cast<int64_t>(m_ctx->framerate.den) * kUnits,
                               m_ctx->framerate.num);
            end = start;
        }
        const HRESULT hr = sink ? sink(m_packet->data, static_cast<size_t>(m_packet->size), start,
                                       end, (m_packet->flags & AV_PKT_FLAG_KEY) != 0)
                                : S_OK;
        // Releases the packet's data before a sink failure is returned, so a sink that needs the
        // bytes later must copy them.
        av_packet_unref(m_packet);
        if (FAILED(hr)) return hr;
    }
}

// Also runs on half-built state from a failed Open: the av_*_free calls accept null and reset the
// pointers, so a repeated Close does nothing.
void VideoCodec::Close() {
    if (m_sws) sws_freeContext(m_sws);
    m_sws = nullptr;
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_ctx);
    m_times.clear();
}

}  // namespace lumora::recording
