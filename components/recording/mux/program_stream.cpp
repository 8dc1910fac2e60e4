/*
 * Muxes encoded packets into a program stream with libavformat and passes the resulting bytes to a
 * callback. Streams are only noted down by AddVideo and AddAudio; Begin then has Open build the
 * libavformat objects from those notes and writes the header. Write stamps and queues packets,
 * which libavformat interleaves and sends back through the static WriteBytes. The first sink error
 * stays in m_sinkFailure and outranks libavformat's own error codes in what the methods return.
 * Finish writes the trailer and frees everything, after which the object takes no more packets.
 */
#include "program_stream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace lumora::recording {

namespace {
constexpr AVRational kHundredNs{1, 10'000'000};
constexpr int kIoBufferBytes = 32 * 1024;
}  // namespace

ProgramStreamWriter::ProgramStreamWriter(ByteSink sink) : m_sink(std::move(sink)) {}

ProgramStreamWriter::~ProgramStreamWriter() {
    Close();
}

// The last video stream added also picks the container in Open; with audio alone m_mpeg1 stays
// false and "vob" is used.
int ProgramStreamWriter::AddVideo(bool mpeg1, int width, int height, int64_t framePeriod) {
    if (m_begun) return -1;
    m_mpeg1 = mpeg1;
    m_streams.push_back({true, mpeg1, width, height, framePeriod, 0, 0, 0});
    return static_cast<int>(m_streams.size()) - 1;
}

int ProgramStreamWriter::AddAudio(int sampleRate, int channels, int bitRate) {
    if (m_begun) return -1;
    m_streams.push_back({false, false, 0, 0, 0, sampleRate, channels, bitRate});
    return static_cast<int>(m_streams.size()) - 1;
}

// Called by libavformat when its buffer is written out. m_position moves only after the sink took
// the bytes, and after one failure the sink is not called again, so the positions it sees have no
// gaps.
int ProgramStreamWriter::WriteBytes(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<ProgramStreamWriter*>(opaque);
    if (FAILED(self->m_sinkFailure)) return AVERROR(EIO);
    const HRESULT hr = self->m_sink(data, static_cast<size_t>(size), self->m_position);
    if (FAILED(hr)) {
        self->m_sinkFailure = hr;
        return AVERROR(EIO);
    }
    self->m_position += size;
    return size;
}

HRESULT ProgramStreamWriter::Open() {
    const AVOutputFormat* format = av_guess_format(m_mpeg1 ? "mpeg" : "vob", nullptr, nullptr);
    if (!format) return E_FAIL;
    if (avformat_alloc_output_context2(&m_ctx, format, nullptr, nullptr) < 0 || !m_ctx)
        return E_OUTOFMEMORY;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return E_OUTOFMEMORY;
    m_io = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &WriteBytes, nullptr);
    if (!m_io) {
        // No context owns the buffer yet, so Close could not find it to free it.
        av_free(buffer);
        return E_OUTOFMEMORY;
    }
    // The sink only ever gets consecutive bytes; this keeps the muxer from trying to go back and
    // patch earlier ones.
    m_io->seekable = 0;
    m_ctx->pb = m_io;
    m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Hold packets for interleaving no longer than this.
    m_ctx->max_delay = 500000;
    // Both limits are in microseconds: half a second for max_delay and one second for the
    // interleaving span.
    m_ctx->max_interleave_delta = 1'000'000;
    for (const Pending& p : m_streams) {
        AVStream* st = avformat_new_stream(m_ctx, nullptr);
        if (!st) return E_OUTOFMEMORY;
        AVCodecParameters* par = st->codecpar;
        // The frame period is in 100 ns units, and its inverse is the rate: 400000 / 10000000 s is
        // 1/25 s, which gives 25 frames per second. A period of 0 or one too large for an int
        // leaves the rate unset.
        if (p.video) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = p.mpeg1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO;
            par->width = p.width;
            par->height = p.height;
            if (p.period > 0 && p.period < INT32_MAX)
                st->avg_frame_rate =
                    av_inv_q(av_mul_q({static_cast<int>(p.period), 1}, kHundredNs));
            // The decoder buffer the stream is made for (the largest a DVD
            // player has), so the multiplexer need not guess.
            if (auto* cpb = reinterpret_cast<AVCPBProperties*>(av_stream_new_side_data(
                    st, AV_PKT_DATA_CPB_PROPERTIES, sizeof(AVCPBProperties)))) {
                *cpb = AVCPBProperties{};
                // The field counts bits, hence the 8: 224 KiB are 1835008 bits.
                cpb->buffer_size = 224 * 1024 * 8;
            }
        } else {
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = AV_CODEC_ID_MP2;
            par->sample_rate = p.rate;
            par->bit_rate = p.bitRate;
            av_channel_layout_default(&par->ch_layout, p.channels);
        }
        // A request only; writing the header may change it, which is why Write converts with the
        // stream's own time_base.
        st->time_base = AVRational{1, 90000};
    }
    return S_OK;
}

HRESULT ProgramStreamWriter::Begin() {
    if (m_begun) return E_UNEXPECTED;
    if (m_streams.empty()) return E_UNEXPECTED;
    HRESULT hr = Open();
    if (FAILED(hr)) {
        // Open can fail halfway, and Close frees whatever part was built.
        Close();
        return hr;
    }
    if (avformat_write_header(m_ctx, nullptr) < 0) {
        hr = FAILED(m_sinkFailure) ? m_sinkFailure : E_FAIL;
        Close();
        return hr;
    }
    m_lastDts.assign(m_streams.size(), INT64_MIN);
    m_begun = true;
    return S_OK;
}

HRESULT ProgramStreamWriter::Write(int stream, const uint8_t* data, size_t size, int64_t start,
                                   bool keyFrame) {
    if (!m_begun || m_finished) return E_UNEXPECTED;
    if (FAILED(m_sinkFailure)) return m_sinkFailure;
    // Unusable packets are skipped without an error. The limit of 2^28 bytes also keeps the size
    // within the int that av_new_packet takes.
    if (stream < 0 || stream >= static_cast<int>(m_streams.size()) || !data || size == 0 ||
        size > (1u << 28))
        return S_OK;
    AVStream* st = m_ctx->streams[stream];
    AVPacket* packet = av_packet_alloc();
    if (!packet) return E_OUTOFMEMORY;
    if (av_new_packet(packet, static_cast<int>(size)) < 0) {
        av_packet_free(&packet);
        return E_OUTOFMEMORY;
    }
    std::copy(data, data + size, packet->data);
    // At a 90 kHz time base a start of 1000000 (100 ms) becomes 9000 ticks.
    int64_t ts = av_rescale_q(std::max<int64_t>(start, 0), kHundredNs, st->time_base);
    int64_t& last = m_lastDts[static_cast<size_t>(stream)];
    // Decoding times must rise strictly within a stream or libavformat rejects the packet. After
    // 9000, a packet that also maps to 9000 gets 9001.
    if (last != INT64_MIN && ts <= last) ts = last + 1;
    last = ts;
    packet->pts = packet->dts = ts;
    packet->stream_index = stream;
    if (keyFrame) packet->flags |= AV_PKT_FLAG_KEY;
    const int r = av_interleaved_write_frame(m_ctx, packet);  // takes the packet
    // The data already belongs to the muxer; this frees only the empty packet struct.
    av_packet_free(&packet);
    if (FAILED(m_sinkFailure)) return m_sinkFailure;
    if (r < 0) return E_FAIL;
    // The INT64_MIN test comes first because subtracting that value would overflow. The absolute
    // difference makes a jump back in time flush as well.
    if (m_lastFlush == INT64_MIN || std::llabs(start - m_lastFlush) >= kFlushInterval) {
        avio_flush(m_io);
        m_lastFlush = start;
    }
    // avio_flush returns nothing, so a sink error during the flush shows up only here.
    return m_sinkFailure;
}

HRESULT ProgramStreamWriter::Finish() {
    if (!m_begun || m_finished) return S_OK;
    m_finished = true;
    if (SUCCEEDED(m_sinkFailure)) {
        av_write_trailer(m_ctx);
        avio_flush(m_io);
    }
    const HRESULT hr = m_sinkFailure;
    Close();
    return hr;
}

// May run several times, from Begin, Finish and the destructor, since each pointer is null
// afterwards. The I/O buffer is freed through m_io->buffer because libavformat may have replaced
// the one Open allocated.
void ProgramStreamWriter::Close() {
    if (m_ctx) {
        m_ctx->pb = nullptr;
        avformat_free_context(m_ctx);
        m_ctx = nullptr;
    }
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

}  // namespace lumora::recording
