// Writes small video files for the tests: uncompressed BGR frames in AVI,
// so that what comes back can be compared exactly.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace lumora::test {

// `paint(frame, x, y)` gives the B, G, R of a pixel, y counted from the top.
using Painter = std::function<std::array<uint8_t, 3>(int frame, int x, int y)>;

// Paints each frame, passes it through the raw video encoder and writes the packets to an AVI
// file. `ok` carries the first failure forward: later steps are skipped, but the cleanup at the
// end still runs. True means that everything up to the trailer succeeded.
inline bool WriteTestVideo(const std::filesystem::path& path, int width, int height, int frames,
                           int fps, const Painter& paint) {
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, "avi", path.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    AVStream* stream = avformat_new_stream(fmt, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = codec && stream && ctx && frame && packet;
    if (ok) {
        ctx->width = width;
        ctx->height = height;
        ctx->pix_fmt = AV_PIX_FMT_BGR24;
        ctx->time_base = AVRational{1, fps};
        stream->time_base = ctx->time_base;
        ok = avcodec_open2(ctx, codec, nullptr) >= 0 &&
             avcodec_parameters_from_context(stream->codecpar, ctx) >= 0 &&
             avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(fmt, nullptr) >= 0;
    }
    auto drain = [&] {
        // Runs until the encoder has no packet to give. After a failed write the rest are still
        // taken out, but not written.
        while (avcodec_receive_packet(ctx, packet) == 0) {
            // Writing the header may change the stream's time base, so timestamps are converted
            // from the encoder's.
            av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = ok && av_interleaved_write_frame(fmt, packet) >= 0;
        }
    };
    for (int i = 0; ok && i < frames; ++i) {
        // Set anew for each frame, because av_frame_unref resets these fields.
        frame->format = AV_PIX_FMT_BGR24;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        for (int y = 0; ok && y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto c = paint(i, x, y);
                // Rows are linesize apart, which can be more than width * 3 because of padding.
                uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 3;
                p[0] = c[0], p[1] = c[1], p[2] = c[2];
            }
        // Counted in units of 1/fps: at 25 fps, frame 5 is shown at 0.2 s.
        frame->pts = i;
        ok = ok && avcodec_send_frame(ctx, frame) >= 0;
        av_frame_unref(frame);
        drain();
    }
    if (ok) {
        // A null frame tells the encoder to flush; its last packets must be written before the
        // trailer.
        avcodec_send_frame(ctx, nullptr);
        drain();
        ok = av_write_trailer(fmt) >= 0;
    }
    // The file is closed first, while fmt still holds its handle.
    if (fmt && fmt->pb) avio_closep(&fmt->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    avformat_free_context(fmt);
    return ok;
}

}  // namespace lumora::test
