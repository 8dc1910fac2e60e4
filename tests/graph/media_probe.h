// Reads a recorded file back with libavformat and decodes every packet, so a
// test can check what a player would find in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace record_test {

struct ProbedStream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0, height = 0;
    int sampleRate = 0, channels = 0;
    double start = 0;   // seconds: first decoded packet
    double end = 0;     // seconds: end of the last decoded packet
    double maxGap = 0;  // seconds: the longest step between two packets in a row
    int packets = 0;
    int decoded = 0;  // frames the decoder gave back
    int errors = 0;   // packets the decoder refused
    // Time of the previous packet in the stream, kept while reading to work out maxGap.
    double last = 0;
};

struct Probe {
    bool opened = false;
    std::vector<ProbedStream> streams;
    // Gives the first stream of that type, or null if there is none. The pointer leads into
    // streams, so it is valid only while the Probe lives and the vector is not changed.
    const ProbedStream* Find(AVMediaType type) const {
        for (const ProbedStream& s : streams)
            if (s.type == type) return &s;
        return nullptr;
    }
};

inline Probe ProbeFile(const std::string& path) {
    Probe probe;
    AVFormatContext* ctx = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close here.
    // After a failure of the next call the context is still open and has to be closed.
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return probe;
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        avformat_close_input(&ctx);
        return probe;
    }
    probe.opened = true;
    std::vector<AVCodecContext*> decoders(ctx->nb_streams, nullptr);
    std::vector<bool> seen(ctx->nb_streams, false);
    probe.streams.resize(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        ProbedStream& s = probe.streams[i];
        s.type = par->codec_type;
        s.codec = par->codec_id;
        s.width = par->width;
        s.height = par->height;
        s.sampleRate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        // With no decoder for the codec the entry stays null, and the stream is timed but not
        // decoded.
        if (const AVCodec* codec = avcodec_find_decoder(par->codec_id)) {
            decoders[i] = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(decoders[i], par);
            // avcodec_free_context also sets the pointer to null, so a decoder that did not open
            // is skipped later on.
            if (avcodec_open2(decoders[i], codec, nullptr) < 0) avcodec_free_context(&decoders[i]);
        }
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every frame the decoder has ready. Doing so after each packet keeps room for the next
    // one.
    const auto drain = [&](unsigned i) {
        while (avcodec_receive_frame(decoders[i], frame) == 0) {
            ++probe.streams[i].decoded;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ctx, packet) >= 0) {
        const unsigned i = static_cast<unsigned>(packet->stream_index);
        if (i < ctx->nb_streams && packet->pts != AV_NOPTS_VALUE) {
            ProbedStream& s = probe.streams[i];
            const AVRational tb = ctx->streams[i]->time_base;
            const double t = packet->pts * av_q2d(tb);
            double duration = packet->duration * av_q2d(tb);
            // A video packet without a duration is taken to last one frame, for example 0.04 s at
            // 25 frames a second.
            if (duration <= 0 && s.type == AVMEDIA_TYPE_VIDEO)
                duration = av_q2d(av_inv_q(ctx->streams[i]->r_frame_rate));
            // Packet times 0, 0.04 and 0.12 give a gap of 0.08. A step back in time is negative
            // and never counts.
            if (seen[i] && t - s.last > s.maxGap) s.maxGap = t - s.last;
            s.last = t;
            // Packets may come in decoding order, so start and end are the smallest and largest
            // times seen, not those of the first and last packet.
            if (!seen[i] || t < s.start) s.start = t;
            if (!seen[i] || t + duration > s.end) s.end = t + duration;
            seen[i] = true;
            ++s.packets;
            if (decoders[i]) {
                if (avcodec_send_packet(decoders[i], packet) < 0) ++s.errors;
                drain(i);
            }
        }
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (!decoders[i]) continue;
        // A null packet tells the decoder that the stream has ended, so it releases the frames it
        // held back and decoded includes them.
        avcodec_send_packet(decoders[i], nullptr);
        drain(i);
        avcodec_free_context(&decoders[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&ctx);
    return probe;
}

}  // namespace record_test
