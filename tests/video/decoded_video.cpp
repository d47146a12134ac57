/*
 * Decodes the best video stream of a file and gathers its properties and frame times into a
 * summary. The file is opened and probed first, then its packets go to the decoder one by one, and
 * after each the finished frames are drained, counted and shown to the caller's callback. A last
 * empty packet brings out the frames the decoder still holds. A failure on opening, sending or
 * decoding ends the run with a message that names the step.
 */
#include "decoded_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <memory>

namespace zarn::test {
namespace {

std::string text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// FFmpeg's name lookups return null for values they don't know, and building a string from null is
// undefined.
std::string name_or_empty(const char* name) { return name != nullptr ? name : ""; }

// FFmpeg's free functions take the address of a pointer in order to null it; here that is just the
// parameter's own copy.
struct Closer {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
  void operator()(AVFrame* f) const { av_frame_free(&f); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

std::expected<VideoSummary, std::string> decode_video(const std::filesystem::path& path, int frames_per_second,
                                                      const std::function<void(const YuvFrame&)>& on_frame) {
  AVFormatContext* raw = nullptr;
  if (const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); opened < 0)
    return std::unexpected("open: " + text(opened));
  // Owned only from here on, because a failed avformat_open_input frees the context itself.
  std::unique_ptr<AVFormatContext, Closer> file(raw);
  if (const int found = avformat_find_stream_info(file.get(), nullptr); found < 0)
    return std::unexpected("stream info: " + text(found));
  const int stream_index = av_find_best_stream(file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream_index < 0) return std::unexpected("no video stream");
  const AVStream* stream = file->streams[stream_index];
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) return std::unexpected("no decoder");
  std::unique_ptr<AVCodecContext, Closer> codec(avcodec_alloc_context3(decoder));
  avcodec_parameters_to_context(codec.get(), stream->codecpar);
  codec->thread_count = 1;
  if (const int opened = avcodec_open2(codec.get(), decoder, nullptr); opened < 0)
    return std::unexpected("decoder: " + text(opened));

  VideoSummary summary;
  summary.codec = name_or_empty(avcodec_get_name(stream->codecpar->codec_id));
  summary.width = stream->codecpar->width;
  summary.height = stream->codecpar->height;
  summary.duration_us = file->duration;
  summary.color_space = name_or_empty(av_color_space_name(stream->codecpar->color_space));
  summary.color_primaries = name_or_empty(av_color_primaries_name(stream->codecpar->color_primaries));
  summary.color_transfer = name_or_empty(av_color_transfer_name(stream->codecpar->color_trc));
  summary.color_range = name_or_empty(av_color_range_name(stream->codecpar->color_range));

  std::unique_ptr<AVPacket, Closer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, Closer> frame(av_frame_alloc());
  const AVRational time_base = stream->time_base;
  auto drain = [&]() -> std::expected<void, std::string> {
    for (;;) {
      const int received = avcodec_receive_frame(codec.get(), frame.get());
      // EAGAIN means the decoder wants another packet, EOF that it has been flushed; both end the
      // drain without an error.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
      if (received < 0) return std::unexpected("decode: " + text(received));
      const std::int64_t pts = frame->best_effort_timestamp;
      // Converts stream ticks to frame periods, rounding to the nearest: with a time base of
      // 1/15360 and 30 frames a second, tick 1024 gives 1024 * 30 / 15360 = 2.
      const std::int64_t index = av_rescale_q(pts, time_base, AVRational{1, frames_per_second});
      summary.indices.push_back(index);
      ++summary.frame_count;
      // Overwritten by each frame, so the summary keeps the last one's format, or an empty name if
      // nothing was decoded.
      summary.pixel_format = name_or_empty(av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format)));
      if (on_frame) {
        YuvFrame view;
        view.index = index;
        view.width = frame->width;
        view.height = frame->height;
        if (const char* name = av_color_space_name(frame->colorspace)) view.color_space = name;
        for (int plane = 0; plane < 3; ++plane) {
          view.planes[plane] = frame->data[plane];
          view.strides[plane] = frame->linesize[plane];
        }
        on_frame(view);
      }
      // Releases the picture after the callback, which is why the view's plane pointers must not
      // be kept.
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(file.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream_index) {
      if (const int sent = avcodec_send_packet(codec.get(), packet.get()); sent < 0)
        return std::unexpected("send: " + text(sent));
      // Draining after every packet leaves the decoder room to accept the next one.
      if (auto drained = drain(); !drained) return std::unexpected(drained.error());
    }
    av_packet_unref(packet.get());
  }
  // The null packet starts the flush; without it, frames held back for reordering would be missing
  // from the count.
  avcodec_send_packet(codec.get(), nullptr);
  if (auto drained = drain(); !drained) return std::unexpected(drained.error());
  return summary;
}

}  // namespace zarn::test
