/*
 * Plays a local video or still picture through FFmpeg, one decoded frame at a time. open must
 * succeed before next or seek, which use the demuxer, the decoder and the stream index it sets up.
 * next moves packets from the demuxer to the decoder until a picture lands in m_frame, and sets
 * m_frameSeconds to its time from the start of the stream. At the end it rewinds through seek if
 * looping is on; a still picture is decoded once and then returned again on every call.
 */
#include "NorvKamera/camera/VideoDecoder.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "NorvKamera/camera/CameraBackend.h"
#include "NorvKamera/camera/Nv12Converter.h"
#include "base/UniqueFd.h"

namespace tessora {

namespace {

// Also the rate for videos that give none or one too low to round to 1.
constexpr std::uint32_t stillPictureRate = 30;

std::error_code ffmpegError(int error) {
    // FFmpeg's own codes (invalid data, no decoder) have no errno; they count as unreadable
    const int posix = AVUNERROR(error);
    return posixError(posix > 0 && posix < 4096 ? posix : EINVAL);
}

}  // namespace

void VideoDecoder::Deleters::operator()(AVFormatContext* context) const {
    avformat_close_input(&context);
}
void VideoDecoder::Deleters::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}
void VideoDecoder::Deleters::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void VideoDecoder::Deleters::operator()(AVPacket* packet) const { av_packet_free(&packet); }

VideoDecoder::VideoDecoder() : VideoDecoder(Options{}) {}
VideoDecoder::VideoDecoder(Options options) : m_options(options) {}
VideoDecoder::~VideoDecoder() = default;

// Keeps FFmpeg's wording in m_openError, since the returned code loses the detail of FFmpeg's own
// errors.
base::Expected<void, std::error_code> VideoDecoder::fail(int error) {
    m_openError = ffmpegErrorText(error);
    return base::unexpected(ffmpegError(error));
}

// An embedded null is refused because the C calls would stop there and open a different, shorter
// path.
bool VideoDecoder::isOpenablePath(const std::string& path) {
    // FFmpeg reads a scheme only from letters before a colon, so a leading "/" always means the
    // file protocol; the whitelist below holds nested opens (playlists, concat lists) to it too.
    return path.starts_with('/') && path.find('\0') == std::string::npos;
}

base::Expected<void, std::error_code> VideoDecoder::open(const std::string& path) {
    if (!isOpenablePath(path)) return fail(AVERROR(ENOENT));
    std::string source = path;
    base::UniqueFd checked;
    if (m_options.regularFileOnly) {
        // Non-blocking, so a FIFO cannot hold us in open(); FFmpeg then opens the very file we
        // checked through our descriptor, not whatever the path names by then.
        checked = base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!checked) return fail(AVERROR(errno));
        struct stat status {};
        if (::fstat(checked.get(), &status) != 0) return fail(AVERROR(errno));
        if (!S_ISREG(status.st_mode)) return fail(AVERROR(EINVAL));
        // The descriptor stays open until this method returns, so the link still resolves when
        // FFmpeg opens it.
        source = "/proc/self/fd/" + std::to_string(checked.get());
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const int status = avformat_open_input(&opened, source.c_str(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, which is ours to free whether or
    // not the open worked.
    av_dict_free(&options);
    if (status < 0) return fail(status);
    // Owned from here on. When opening fails, FFmpeg frees the context itself, so there is nothing
    // to release before this.
    m_format.reset(opened);
    if (const int found = avformat_find_stream_info(m_format.get(), nullptr); found < 0) {
        return fail(found);
    }
    const AVCodec* codec = nullptr;
    m_stream = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    // A stream may be found without a decoder for it, so both are checked.
    if (m_stream < 0 || codec == nullptr) {
        return fail(m_stream < 0 ? m_stream : AVERROR_DECODER_NOT_FOUND);
    }
    const AVStream* stream = m_format->streams[m_stream];
    m_decoder.reset(avcodec_alloc_context3(codec));
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_decoder || !m_frame || !m_packet) return fail(AVERROR(ENOMEM));
    if (const int copied = avcodec_parameters_to_context(m_decoder.get(), stream->codecpar);
        copied < 0) {
        return fail(copied);
    }
    if (const int started = avcodec_open2(m_decoder.get(), codec, nullptr); started < 0) {
        return fail(started);
    }
    m_width = stream->codecpar->width;
    m_height = stream->codecpar->height;
    if (m_width <= 0 || m_height <= 0) return fail(AVERROR_INVALIDDATA);
    const std::string_view demuxer = m_format->iformat->name;
    // FFmpeg reads single pictures through "image2" or through demuxers such as "png_pipe".
    m_still = demuxer == "image2" || demuxer.ends_with("_pipe");
    const AVRational native =
        av_guess_frame_rate(m_format.get(), m_format->streams[m_stream], nullptr);
    const double rate = native.num > 0 && native.den > 0 ? av_q2d(native) : 0;
    // Never 0, as next divides by it. 29.97 rounds to 30 and 0.5 to 1, while anything lower would
    // round to 0 and takes the fallback. The negated comparison sends NaN there too.
    m_rate = m_still || !(rate >= 0.5) ? stillPictureRate
                                       : static_cast<std::uint32_t>(std::lround(rate));
    return {};
}

// Nine 32-bit values, 36 bytes, as the container stores them; nullopt before open, without a
// matrix, or when the data is shorter than that. Copied bytewise, so the source needs no
// particular alignment.
std::optional<std::array<std::int32_t, 9>> VideoDecoder::displayMatrix() const {
    if (!m_format || m_stream < 0) return std::nullopt;
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(m_format->streams[m_stream],
                                                       AV_PKT_DATA_DISPLAYMATRIX, &size);
    std::array<std::int32_t, 9> matrix{};
    if (data == nullptr || size < sizeof(matrix)) return std::nullopt;
    std::memcpy(matrix.data(), data, sizeof(matrix));
    return matrix;
}

// Takes from the decoder first and feeds it a packet only when it asks for more, since one packet
// may give no picture or several. A drop fills dropReason and does not end playback: the next call
// carries on from there.
VideoDecoder::Next VideoDecoder::next(std::string& dropReason) {
    while (true) {
        // m_frame and m_frameSeconds still hold the picture; seek clears the flag so that it is
        // decoded again.
        if (m_still && m_haveStill) return Next::frame;
        const int received = avcodec_receive_frame(m_decoder.get(), m_frame.get());
        if (received == 0) {
            m_framesThisPass = true;
            m_haveStill = m_still;
            const AVStream* stream = m_format->streams[m_stream];
            const std::int64_t stamp = m_frame->best_effort_timestamp;
            if (stamp != AV_NOPTS_VALUE) {
                // Many streams do not start at 0. With a time base of 1/90000 and a start of
                // 126000, a stamp of 129003 is 3003 ticks in, about 0.033 s.
                const std::int64_t start =
                    stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
                m_frameSeconds = static_cast<double>(stamp - start) * av_q2d(stream->time_base);
            } else {
                // Without a stamp, time is counted in frames: at a rate of 30, the frame after 60
                // others is at 2 s.
                m_frameSeconds = static_cast<double>(m_framesDecoded) / m_rate;
            }
            ++m_framesDecoded;
            return Next::frame;
        }
        if (received == AVERROR_EOF) {
            // a pass without a single picture would only spin
            if (!m_options.loop || !m_framesThisPass || !rewind()) return Next::finished;
            continue;
        }
        if (received != AVERROR(EAGAIN)) {
            dropReason = ffmpegErrorText(received);
            return Next::drop;
        }
        const int read = av_read_frame(m_format.get(), m_packet.get());
        if (read < 0) {
            // end of file (or a read error, which ends the pass the same way): drain
            avcodec_send_packet(m_decoder.get(), nullptr);
            continue;
        }
        // Audio and other streams share the file; their packets are released unread.
        if (m_packet->stream_index != m_stream) {
            av_packet_unref(m_packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(m_decoder.get(), m_packet.get());
        av_packet_unref(m_packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            dropReason = ffmpegErrorText(sent);
            return Next::drop;
        }
    }
}

// Lands on a keyframe at or before the wanted time, so the first frames after it may be earlier
// than asked for. With a time base of 1/90000, 2 s is 180000 ticks past the stream's start. If
// FFmpeg cannot seek, decoder and counters stay as they were.
bool VideoDecoder::seek(double seconds) {
    const AVStream* stream = m_format->streams[m_stream];
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const double base = av_q2d(stream->time_base);
    const std::int64_t target = start + static_cast<std::int64_t>(std::floor(seconds / base));
    if (av_seek_frame(m_format.get(), m_stream, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    // Discards pictures from the old position and ends the drained state; without this, a decoder
    // that had reached EOF would accept no more packets.
    avcodec_flush_buffers(m_decoder.get());
    m_haveStill = false;
    // Keeps the time of frames without stamps in step with the new position: 2 s at a rate of 30
    // continues from 60.
    m_framesDecoded = std::lround(seconds * m_rate);
    return true;
}

bool VideoDecoder::rewind() {
    // Cleared per pass, so a file that decodes once but yields nothing after the rewind ends
    // playback instead of looping forever.
    m_framesThisPass = false;
    return seek(0);
}

}  // namespace tessora
