/*
 * Encodes 16-bit PCM to MPEG audio Layer II with FFmpeg. After Open, Encode converts each block if
 * needed and appends it to m_pending, EncodeFrames cuts that into codec frames, and Drain hands
 * the packets to the sink. Packet times are counted in samples from m_baseTime, not copied from
 * each block. Finish flushes the remainder, and Close releases everything.
 */
#include "audio_codec.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace lumora::recording {

namespace {
// Time units of 100 nanoseconds in one second.
constexpr int64_t kUnits = 10'000'000;
}

AudioCodec::AudioCodec() = default;
AudioCodec::~AudioCodec() {
    Close();
}

HRESULT AudioCodec::Open(int rate, int channels) {
    Close();
    if (rate < 8000 || rate > 192000 || channels < 1 || channels > 8) return E_INVALIDARG;
    m_inRate = rate;
    m_inChannels = channels;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!codec) return E_FAIL;
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    // Failures from here on go through Close, which leaves m_ctx null, so a later Encode answers
    // E_UNEXPECTED instead of using a half-built codec.
    if (!m_ctx || !m_frame || !m_packet) {
        Close();
        return E_OUTOFMEMORY;
    }
    m_ctx->sample_rate = kAudioRate;
    m_ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    m_ctx->bit_rate = kAudioBitRate;
    m_ctx->time_base = AVRational{1, kAudioRate};
    av_channel_layout_default(&m_ctx->ch_layout, kAudioChannels);
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        Close();
        return E_FAIL;
    }
    m_frame->format = AV_SAMPLE_FMT_S16;
    // Known only once avcodec_open2 has run, so the frame buffer cannot be sized earlier.
    m_frame->nb_samples = m_ctx->frame_size;
    m_frame->sample_rate = kAudioRate;
    av_channel_layout_copy(&m_frame->ch_layout, &m_ctx->ch_layout);
    if (av_frame_get_buffer(m_frame, 0) < 0) {
        Close();
        return E_OUTOFMEMORY;
    }
    // Input already in the output format leaves m_swr null, which Encode takes as the sign to copy
    // samples directly.
    if (rate != kAudioRate || channels != kAudioChannels) {
        AVChannelLayout in;
        av_channel_layout_default(&in, channels);
        const int r = swr_alloc_set_opts2(&m_swr, &m_ctx->ch_layout, AV_SAMPLE_FMT_S16, kAudioRate,
                                          &in, AV_SAMPLE_FMT_S16, rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        if (r < 0 || swr_init(m_swr) < 0) {
            Close();
            return E_FAIL;
        }
    }
    m_pending.clear();
    m_haveTime = false;
    m_samplesOut = 0;
    m_baseTime = 0;
    return S_OK;
}

HRESULT AudioCodec::Encode(const uint8_t* pcm, size_t bytes, bool timed, int64_t start,
                           const PacketSink& sink) {
    if (!m_ctx) return E_UNEXPECTED;
    const size_t frameBytes = static_cast<size_t>(m_inChannels) * 2;
    const size_t frames = bytes / frameBytes;
    // Blocks without one whole sample frame, or with more than 4,194,304, are dropped without an
    // error; the upper bound also keeps the int casts below lossless.
    if (frames == 0 || frames > 1 << 22) return S_OK;

    if (timed) {
        // Where the counted timeline puts this input, against its own time.
        const int64_t counted =
            m_baseTime + av_rescale(m_samplesOut + static_cast<int64_t>(m_pending.size() / 2),
                                    kUnits, kAudioRate);
        if (!m_haveTime || std::llabs(counted - start) > kResyncTolerance) {
            if (m_haveTime) {
                // Hand out what was counted on the old timeline first.
                HRESULT hr = EncodeFrames(true, sink);
                if (FAILED(hr)) return hr;
            }
            // Moved only after the flush, because Drain adds m_baseTime to the packets it hands
            // out.
            m_baseTime = start;
            m_samplesOut = 0;
            m_haveTime = true;
        }
    }

    if (m_swr) {
        // An upper bound that includes samples the resampler still holds; only the n values per
        // channel really written are kept.
        const int outMax = swr_get_out_samples(m_swr, static_cast<int>(frames));
        if (outMax < 0) return E_FAIL;
        m_converted.resize(static_cast<size_t>(outMax) * kAudioChannels);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m_converted.data())};
        const uint8_t* in[1] = {pcm};
        const int n = swr_convert(m_swr, out, outMax, in, static_cast<int>(frames));
        if (n < 0) return E_FAIL;
        m_pending.insert(m_pending.end(), m_converted.begin(),
                         m_converted.begin() + static_cast<ptrdiff_t>(n) * kAudioChannels);
    } else {
        const auto* samples = reinterpret_cast<const int16_t*>(pcm);
        m_pending.insert(m_pending.end(), samples, samples + frames * kAudioChannels);
    }
    return EncodeFrames(false, sink);
}

// Keeps an incomplete frame in m_pending for the next call unless padLast is set. With 1152 stereo
// samples per frame, 5000 pending values give two frames (4608 values) and leave 392; padLast
// sends those as a third frame with 1912 zeros.
HRESULT AudioCodec::EncodeFrames(bool padLast, const PacketSink& sink) {
    const size_t frameSamples = static_cast<size_t>(m_ctx->frame_size) * kAudioChannels;
    size_t used = 0;
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) &&
           (m_pending.size() - used >= frameSamples || (padLast && m_pending.size() > used))) {
        // The encoder may still hold a reference to the buffer of the previous frame, which must
        // not be overwritten.
        if (av_frame_make_writable(m_frame) < 0) return E_OUTOFMEMORY;
        auto* dst = reinterpret_cast<int16_t*>(m_frame->data[0]);
        const size_t take = std::min(frameSamples, m_pending.size() - used);
        std::memcpy(dst, m_pending.data() + used, take * sizeof(int16_t));
        std::fill(dst + take, dst + frameSamples, int16_t{0});
        used += take;
        m_frame->pts = m_samplesOut;
        // Counts the whole frame even when padded, so the silence takes up time on the timeline
        // too.
        m_samplesOut += m_ctx->frame_size;
        if (avcodec_send_frame(m_ctx, m_frame) < 0) return E_FAIL;
        hr = Drain(sink);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(used));
    return hr;
}

HRESULT AudioCodec::Drain(const PacketSink& sink) {
    for (;;) {
        const int r = avcodec_receive_packet(m_ctx, m_packet);
        // EAGAIN means the encoder wants more input, EOF that it is fully flushed; both end the
        // loop normally.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
        if (r < 0) return E_FAIL;
        // The codec's time base is one sample, so pts counts samples from m_baseTime; 1152 samples
        // at 48 kHz last 240,000 units.
        const int64_t start = m_baseTime + av_rescale(m_packet->pts, kUnits, kAudioRate);
        const int64_t end =
            start + av_rescale(m_packet->duration > 0 ? m_packet->duration : m_ctx->frame_size,
                               kUnits, kAudioRate);
        const HRESULT hr =
            sink ? sink(m_packet->data, static_cast<size_t>(m_packet->size), start, end) : S_OK;
        // The sink was given the packet's own buffer, so it must use or copy the bytes before
        // returning.
        av_packet_unref(m_packet);
        if (FAILED(hr)) return hr;
    }
}

HRESULT AudioCodec::Finish(const PacketSink& sink) {
    if (!m_ctx) return S_OK;
    HRESULT hr = m_haveTime ? EncodeFrames(true, sink) : S_OK;
    if (FAILED(hr)) return hr;
    // A null frame starts the flush; the encoder takes no more input afterwards until Open builds
    // a new one.
    if (avcodec_send_frame(m_ctx, nullptr) < 0) return S_OK;
    return Drain(sink);
}

// The FFmpeg free functions accept null and reset the pointers, so this may run repeatedly or
// after a partly failed Open.
void AudioCodec::Close() {
    swr_free(&m_swr);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_ctx);
    m_pending.clear();
}

}  // namespace lumora::recording
