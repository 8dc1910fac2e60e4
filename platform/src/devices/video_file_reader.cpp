#include "platform/devices/video_file_reader.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/filters/frame_convert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace lumora::video {

struct VideoFileReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    std::vector<uint8_t> scratch;
    int stream = -1;
    bool draining = false;  // end of file reached, decoder being flushed
    bool pending = false;   // `frame` holds a picture not handed out yet
    uint64_t frames_this_pass = 0;

    ~State() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    // Back to the first picture. A file that gave no picture over a whole
    // pass gives up instead of spinning.
    bool Rewind() {
        if (frames_this_pass == 0) return false;
        AVStream* s = format->streams[stream];
        const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        if (av_seek_frame(format, stream, start, AVSEEK_FLAG_BACKWARD) < 0 &&
            avformat_seek_file(format, -1, INT64_MIN, 0, INT64_MAX, 0) < 0)
            return false;
        avcodec_flush_buffers(codec);
        draining = false;
        frames_this_pass = 0;
        return true;
    }
};

VideoFileReader::VideoFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoFileReader::~VideoFileReader() = default;

std::unique_ptr<VideoFileReader> VideoFileReader::Open(const std::filesystem::path& path,
                                                       std::string* error) {
    auto fail = [&](const char* why) -> std::unique_ptr<VideoFileReader> {
        if (error) *error = why;
        return nullptr;
    };
    auto s = std::make_unique<State>();
    // The "file:" prefix keeps a name such as "http://..." a local file name.
    const std::string url = "file:" + path.string();
    if (avformat_open_input(&s->format, url.c_str(), nullptr, nullptr) < 0)
        return fail("cannot open the file");
    if (avformat_find_stream_info(s->format, nullptr) < 0) return fail("no stream information");
    const AVCodec* decoder = nullptr;
    s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s->stream < 0 || !decoder) return fail("no decodable video stream");
    AVStream* stream = s->format->streams[s->stream];
    s->codec = avcodec_alloc_context3(decoder);
    if (!s->codec || avcodec_parameters_to_context(s->codec, stream->codecpar) < 0)
        return fail("cannot set up the decoder");
    if (avcodec_open2(s->codec, decoder, nullptr) < 0) return fail("cannot open the decoder");
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->packet || !s->frame) return fail("out of memory");

    std::unique_ptr<VideoFileReader> reader(new VideoFileReader(std::move(s)));
    // Only a file that yields a picture is worth offering as a camera.
    if (!reader->DecodeNext()) return fail("no picture could be decoded");
    reader->state_->pending = true;
    const AVFrame* f = reader->state_->frame;
    reader->native_width_ = f->width;
    reader->native_height_ = f->height;
    const AVRational rate = av_guess_frame_rate(reader->state_->format, stream, nullptr);
    if (rate.num > 0 && rate.den > 0) reader->frame_rate_ = std::clamp(av_q2d(rate), 1.0, 120.0);
    return reader;
}

bool VideoFileReader::DecodeNext() {
    State& s = *state_;
    for (;;) {
        const int got = avcodec_receive_frame(s.codec, s.frame);
        if (got == 0) {
            if (s.frame->width > 0 && s.frame->height > 0) {
                ++s.frames_this_pass;
                return true;
            }
            continue;
        }
        if (got == AVERROR_EOF) {
            if (!s.Rewind()) return false;
            continue;
        }
        // EAGAIN wants input; any other error is one damaged picture.
        if (s.draining) {
            if (got != AVERROR(EAGAIN)) continue;
            if (!s.Rewind()) return false;
            continue;
        }
        if (av_read_frame(s.format, s.packet) < 0) {
            avcodec_send_packet(s.codec, nullptr);
            s.draining = true;
            continue;
        }
        if (s.packet->stream_index == s.stream) avcodec_send_packet(s.codec, s.packet);
        av_packet_unref(s.packet);
    }
}

bool VideoFileReader::ReadFrame(int width, int height, std::span<uint8_t> out) {
    if (!IsValidInput(InputFormat::kRGB24, width, height) ||
        out.size() < Rgb24FrameSize(width, height))
        return false;
    State& s = *state_;
    if (s.pending) {
        s.pending = false;
    } else if (!DecodeNext()) {
        return false;
    }
    const AVFrame* f = s.frame;
    // The picture keeps its proportions: scaled to fit, centred, with black
    // bars where the frame is wider or taller than the picture.
    const double scale =
        std::min(static_cast<double>(width) / f->width, static_cast<double>(height) / f->height);
    const int fitW = std::clamp(static_cast<int>(f->width * scale + 0.5), 1, width);
    const int fitH = std::clamp(static_cast<int>(f->height * scale + 0.5), 1, height);
    s.sws =
        sws_getCachedContext(s.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                             fitW, fitH, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.sws) return false;
    // libswscale may write a few pixels past the end of a row; it writes
    // into rows of our own with room to spare, which are then copied.
    const size_t scratchStride = (static_cast<size_t>(fitW) + 64) * 3;
    s.scratch.resize(scratchStride * static_cast<size_t>(fitH));
    uint8_t* dst[4] = {s.scratch.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(scratchStride), 0, 0, 0};
    if (sws_scale(s.sws, f->data, f->linesize, 0, f->height, dst, dstStride) != fitH) return false;

    const size_t stride = Rgb24Stride(width);
    std::fill_n(out.data(), Rgb24FrameSize(width, height), uint8_t{0});
    const int left = (width - fitW) / 2, top = (height - fitH) / 2;
    for (int y = 0; y < fitH; ++y)
        std::copy_n(s.scratch.data() + static_cast<size_t>(y) * scratchStride,
                    static_cast<size_t>(fitW) * 3,
                    out.data() + static_cast<size_t>(height - 1 - top - y) * stride +
                        static_cast<size_t>(left) * 3);
    return true;
}

}  // namespace lumora::video
