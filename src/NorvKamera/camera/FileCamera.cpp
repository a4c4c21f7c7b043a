#include "NorvKamera/camera/FileCamera.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "NorvKamera/camera/Nv12Converter.h"
#include "NorvKamera/camera/StreamThread.h"
#include "base/HostClock.h"
#include "base/PixelBufferPool.h"

namespace tessora {

namespace {

constexpr std::uint32_t stillPictureRate = 30;

struct Deleters {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

std::error_code ffmpegError(int error) {
    // FFmpeg's own codes (invalid data, no decoder) have no errno; they count as unreadable
    const int posix = AVUNERROR(error);
    return posixError(posix > 0 && posix < 4096 ? posix : EINVAL);
}

// One opened file with its decoder, read in a loop.
class FileSource {
public:
    enum class Next { frame, drop, finished };

    base::Expected<void, std::error_code> open(const std::string& path) {
        AVFormatContext* opened = nullptr;
        if (const int status = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
            status < 0) {
            return base::unexpected(ffmpegError(status));
        }
        m_format.reset(opened);
        if (const int status = avformat_find_stream_info(m_format.get(), nullptr); status < 0) {
            return base::unexpected(ffmpegError(status));
        }
        const AVCodec* codec = nullptr;
        m_stream = av_find_best_stream(m_format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (m_stream < 0 || codec == nullptr) return base::unexpected(posixError(EINVAL));
        const AVStream* stream = m_format->streams[m_stream];
        m_decoder.reset(avcodec_alloc_context3(codec));
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_decoder || !m_frame || !m_packet) return base::unexpected(posixError(ENOMEM));
        if (const int status = avcodec_parameters_to_context(m_decoder.get(), stream->codecpar);
            status < 0) {
            return base::unexpected(ffmpegError(status));
        }
        if (const int status = avcodec_open2(m_decoder.get(), codec, nullptr); status < 0) {
            return base::unexpected(ffmpegError(status));
        }
        // NV12 wants even sides; an odd row or column is scaled away
        m_width = stream->codecpar->width & ~1;
        m_height = stream->codecpar->height & ~1;
        if (m_width <= 0 || m_height <= 0) return base::unexpected(posixError(EINVAL));
        const std::string_view demuxer = m_format->iformat->name;
        m_still = demuxer == "image2" || demuxer.ends_with("_pipe");
        const AVRational native = av_guess_frame_rate(m_format.get(), m_format->streams[m_stream],
                                                      nullptr);
        const double rate = native.num > 0 && native.den > 0 ? av_q2d(native) : 0;
        m_rate = m_still || !(rate >= 0.5) ? stillPictureRate
                                           : static_cast<std::uint32_t>(std::lround(rate));
        return {};
    }

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::uint32_t rate() const { return m_rate; }
    const AVFrame& frame() const { return *m_frame; }

    Next next(std::string& dropReason) {
        while (true) {
            if (m_still && m_haveStill) return Next::frame;
            const int received = avcodec_receive_frame(m_decoder.get(), m_frame.get());
            if (received == 0) {
                m_framesThisPass = true;
                m_haveStill = m_still;
                return Next::frame;
            }
            if (received == AVERROR_EOF) {
                // a pass without a single picture would only spin
                if (!m_framesThisPass || !rewind()) return Next::finished;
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

private:
    bool rewind() {
        m_framesThisPass = false;
        avcodec_flush_buffers(m_decoder.get());
        const AVStream* stream = m_format->streams[m_stream];
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        return av_seek_frame(m_format.get(), m_stream, start, AVSEEK_FLAG_BACKWARD) >= 0;
    }

    std::unique_ptr<AVFormatContext, Deleters> m_format;
    std::unique_ptr<AVCodecContext, Deleters> m_decoder;
    std::unique_ptr<AVFrame, Deleters> m_frame;
    std::unique_ptr<AVPacket, Deleters> m_packet;
    int m_stream = -1;
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_rate = stillPictureRate;
    bool m_still = false;
    bool m_haveStill = false;
    bool m_framesThisPass = false;
};

std::string colourName(const char* name, bool specified) {
    return specified && name != nullptr ? std::string(name) : std::string("–");
}

// The decoded picture's own format: "I420 1280x720 bt709/bt709/bt709".
std::string frameFormatText(const AVFrame& frame) {
    std::string text;
    if (const unsigned tag = avcodec_pix_fmt_to_codec_tag(static_cast<AVPixelFormat>(frame.format))) {
        for (int shift = 0; shift < 32; shift += 8) text += static_cast<char>((tag >> shift) & 0xff);
    } else {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
        text = name != nullptr ? name : "?";
    }
    text += " " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " ";
    text += colourName(av_color_primaries_name(frame.color_primaries),
                       frame.color_primaries != AVCOL_PRI_UNSPECIFIED) +
            "/" +
            colourName(av_color_transfer_name(frame.color_trc),
                       frame.color_trc != AVCOL_TRC_UNSPECIFIED) +
            "/" + colourName(av_color_space_name(frame.colorspace),
                             frame.colorspace != AVCOL_SPC_UNSPECIFIED);
    return text;
}

class FileDevice final : public CameraDevice {
public:
    FileDevice(std::string id, std::string path, bool unpaced)
        : m_id(std::move(id)), m_path(std::move(path)), m_unpaced(unpaced) {}
    ~FileDevice() override { stopStreaming(); }

    const std::string& id() const override { return m_id; }

    // The file plays at its own size and rate, the one format it lists.
    base::Expected<void, std::error_code> applyFormat(const CameraFormat&,
                                                      std::optional<FrameInterval>) override {
        return {};
    }

    base::Expected<void, std::error_code> startStreaming(CameraStreamEvents events) override {
        if (m_thread.isRunning()) return {};
        auto source = std::make_unique<FileSource>();
        if (auto opened = source->open(m_path); !opened) return opened;
        auto pool = nv12Pool(source->width(), source->height());
        if (!pool) return base::unexpected(pool.error());
        m_events = std::move(events);
        m_source = std::move(source);
        m_pool = std::move(*pool);
        m_thread.start([this] { run(); });
        return {};
    }

    void stopStreaming() override { m_thread.stop(); }
    bool isStreaming() const override { return m_thread.isRunning(); }

    ActiveCameraFormat activeFormat() const override {
        if (!m_source) return {};
        return {m_source->width(), m_source->height(), FrameInterval{1, m_source->rate()}};
    }

private:
    void run() {
        const double period = 1.0 / m_source->rate();
        double start = base::HostClock::monotonicSeconds();
        Nv12Converter converter;
        for (long index = 0;;) {
            std::string reason;
            const FileSource::Next next = m_source->next(reason);
            if (next == FileSource::Next::finished) return;
            if (next == FileSource::Next::drop) {
                m_events.onDrop(reason);
                continue;
            }
            double stamp = 0;
            if (m_unpaced) {
                if (!m_thread.waitUntilTaken()) return;
                stamp = static_cast<double>(index) / m_source->rate();
            } else {
                const double now = base::HostClock::monotonicSeconds();
                // after a stall, start the beat again instead of racing to catch up
                if (start + index * period < now - period) start = now - index * period;
                stamp = start + index * period;
                if (!m_thread.sleepUntil(stamp)) return;
            }
            auto buffer = m_pool->take();
            if (!buffer) {
                m_events.onDrop("keine Puffer");
                continue;
            }
            if (auto converted = converter.fromFrame(m_source->frame(), *buffer); !converted) {
                m_events.onDrop(converted.error());
                continue;
            }
            m_events.onFrame(CapturedFrame{std::move(*buffer), stamp,
                                           frameFormatText(m_source->frame()),
                                           m_unpaced ? m_thread.handOut() : nullptr});
            ++index;
        }
    }

    const std::string m_id;
    const std::string m_path;
    const bool m_unpaced;
    CameraStreamEvents m_events;
    std::unique_ptr<FileSource> m_source;
    std::optional<base::PixelBufferPool> m_pool;
    StreamThread m_thread;  // last, so that it is joined before the rest goes
};

}  // namespace

FileCamera::FileCamera(std::string location) : m_id("file:" + location) {
    m_unpaced = location.ends_with(unpacedSuffix);
    if (m_unpaced) location.resize(location.size() - std::string_view(unpacedSuffix).size());
    m_path = std::move(location);
}

std::vector<CameraDescription> FileCamera::devices() {
    CameraDescription description{m_id,
                                  "Datei " + std::filesystem::path(m_path).filename().string(),
                                  "Datei", false, {}};
    FileSource probe;
    if (probe.open(m_path)) {
        const FrameInterval each{1, probe.rate()};
        description.formats.push_back(
            {CameraPixelFormat::nv12, probe.width(), probe.height(), {{each, each}}});
    }
    return {description};
}

base::Expected<std::unique_ptr<CameraDevice>, std::error_code> FileCamera::open(
    const std::string& id) {
    if (id != m_id) return base::unexpected(posixError(ENODEV));
    return std::unique_ptr<CameraDevice>(std::make_unique<FileDevice>(m_id, m_path, m_unpaced));
}

}  // namespace tessora
