/*
 * Rewraps the streams of one media file into an MP4 without re-encoding, with container tags taken
 * from the caller's list alone. Streams are mirrored first, then the header, the packets and the
 * trailer follow in that order. Smart pointers own both contexts, so a throw at any step releases
 * them; the partly written target stays on disk for the caller to remove.
 */
#include "NorvKamera/camera/ClipRemux.h"

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "NorvKamera/camera/ClipRecorder.h"
#include "NorvKamera/camera/Nv12Converter.h"

namespace tessora {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// avformat_free_context() does not close pb, so that comes first; after a complete run pb is
// already null.
struct OutputCloser {
    void operator()(AVFormatContext* context) const {
        if (context->pb != nullptr) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

void check(int result) {
    if (result < 0) throw ClipRecorder::Failure::writer(ffmpegErrorText(result));
}

}  // namespace

void ClipRemux::run(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::vector<ClipMetadataItem>& metadata) {
    // The prefix keeps a colon in the path from being read as a protocol name.
    const std::string source = "file:" + from.string();
    const std::string target = "file:" + to.string();

    AVDictionary* inputOptions = nullptr;
    av_dict_set(&inputOptions, "protocol_whitelist", "file", 0);
    AVFormatContext* opened = nullptr;
    const int openedInput = avformat_open_input(&opened, source.c_str(), nullptr, &inputOptions);
    av_dict_free(&inputOptions);
    if (openedInput < 0) throw ClipRecorder::Failure::writer("Export");
    const std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        throw ClipRecorder::Failure::writer("Export");

    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, "mp4", target.c_str()) < 0 || made == nullptr)
        throw ClipRecorder::Failure::writer("Export");
    const std::unique_ptr<AVFormatContext, OutputCloser> output(made);

    // Streams are created in source order, so one stream_index fits both files.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* in = input->streams[i];
        AVStream* out = avformat_new_stream(output.get(), nullptr);
        if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
            throw ClipRecorder::Failure::writer("Export");
        // The source's tag may not suit the target; the muxer picks its own.
        out->codecpar->codec_tag = 0;
        // Only a hint: writing the header may change it, hence the rescaling per packet.
        out->time_base = in->time_base;
        av_dict_copy(&out->metadata, in->metadata, 0);
    }
    for (const ClipMetadataItem& item : metadata)
        av_dict_set(&output->metadata, item.key.c_str(), item.value.c_str(), 0);

    check(avio_open(&output->pb, target.c_str(), AVIO_FLAG_WRITE));
    AVDictionary* options = nullptr;
    // The index is moved to the front while the trailer is written.
    av_dict_set(&options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    check(header);

    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) check(AVERROR(ENOMEM));
    while (true) {
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF) break;
        check(read);
        const AVStream* in = input->streams[packet->stream_index];
        const AVStream* out = output->streams[packet->stream_index];
        // For example, 3000 ticks at 1/90000 become 512 at 1/15360, both a thirtieth of a second.
        av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
        packet->pos = -1;
        // Takes over the packet's reference and leaves it blank, ready for the next read.
        check(av_interleaved_write_frame(output.get(), packet.get()));
    }
    check(av_write_trailer(output.get()));
    // Closed here because the deleter would drop an error from the final flush.
    check(avio_closep(&output->pb));
}

}  // namespace tessora
