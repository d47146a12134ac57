/*
 * Turns BGRX frames into H.264 packets and writes them to an MP4 file. FfmpegEncoder::open
 * prepares the codec, the converter and the file; add_frame then converts each frame into one
 * reused picture and sends it to the codec, and write_packets moves what comes out to the file.
 * finish drains the codec and completes the file, after which both calls are refused. FFmpeg's
 * error codes come back as VideoError values.
 */
#include "ffmpeg_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

namespace zarn::linux_video {
namespace {

using platform::VideoError;

std::string ffmpeg_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // A code FFmpeg has no text for is reported by its number.
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

std::unexpected<VideoError> failure(int code) {
  return std::unexpected(VideoError{VideoError::Kind::Failed, ffmpeg_text(code)});
}

std::unexpected<VideoError> failure(std::string detail) {
  return std::unexpected(VideoError{VideoError::Kind::Failed, std::move(detail)});
}

// The program writes nothing to the terminal but its one diagnostic line;
// FFmpeg's failures come back as results instead.
void silence_ffmpeg() {
  // The log level belongs to the whole process, so setting it once is enough for all encoders.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

std::expected<std::unique_ptr<FfmpegEncoder>, VideoError> FfmpegEncoder::open(const std::filesystem::path& path,
                                                                               const platform::VideoFormat& format,
                                                                               const X264Settings& x264) {
  silence_ffmpeg();
  std::unique_ptr<FfmpegEncoder> self(new FfmpegEncoder());
  self->format_ = format;
  // The codec has to come before the file, whose stream copies the codec's parameters and time
  // base. When a step fails, `self` is destroyed and its destructor frees whatever the earlier
  // steps made.
  if (auto opened = self->open_codec(format, x264); !opened) return std::unexpected(opened.error());
  if (auto opened = self->open_converter(format); !opened) return std::unexpected(opened.error());
  if (auto opened = self->open_file(path); !opened) return std::unexpected(opened.error());
  return self;
}

std::expected<void, VideoError> FfmpegEncoder::open_codec(const platform::VideoFormat& format,
                                                          const X264Settings& x264) {
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  // A missing libx264 has its own kind, so that the caller can tell it from a failed encode.
  if (encoder == nullptr) return std::unexpected(VideoError{VideoError::Kind::NoEncoder, "libx264"});
  codec_ = avcodec_alloc_context3(encoder);
  packet_ = av_packet_alloc();
  picture_ = av_frame_alloc();
  if (codec_ == nullptr || packet_ == nullptr || picture_ == nullptr) return failure(AVERROR(ENOMEM));

  codec_->width = format.width;
  codec_->height = format.height;
  // 4:2:0 keeps one colour sample for each 2 by 2 pixels, and libx264 refuses odd widths and
  // heights for it, so these must be even.
  codec_->pix_fmt = AV_PIX_FMT_YUV420P;
  // Presentation times count frames: frame i is shown at i / rate seconds.
  codec_->time_base = AVRational{1, format.frames_per_second};
  codec_->framerate = AVRational{format.frames_per_second, 1};
  codec_->sample_aspect_ratio = AVRational{1, 1};
  // These tags only describe the pixels; open_converter has to produce the same range and matrix,
  // or players show wrong colours.
  codec_->color_range = AVCOL_RANGE_MPEG;
  codec_->colorspace = AVCOL_SPC_BT709;
  codec_->color_primaries = AVCOL_PRI_BT709;
  codec_->color_trc = AVCOL_TRC_IEC61966_2_1;
  // Constant quality under a ceiling: the maximum rate and a one-second buffer.
  codec_->rc_max_rate = format.max_bit_rate;
  // The buffer is counted in bits: at 8,000,000 bits a second it holds 8,000,000. The field is an
  // int, so larger rates are capped at INT_MAX.
  codec_->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(format.max_bit_rate, INT_MAX));
  codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MP4 keeps the parameter sets in its index

  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", x264.preset, 0);
  av_dict_set_int(&options, "crf", x264.constant_quality, 0);
  // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
  // result is looked at, on success and failure alike.
  const int opened = avcodec_open2(codec_, encoder, &options);
  av_dict_free(&options);
  if (opened < 0) return failure(opened);

  picture_->format = codec_->pix_fmt;
  picture_->width = format.width;
  picture_->height = format.height;
  picture_->color_range = codec_->color_range;
  picture_->colorspace = codec_->colorspace;
  picture_->color_primaries = codec_->color_primaries;
  picture_->color_trc = codec_->color_trc;
  // Format, width and height must be set before this, since they decide how much memory is
  // allocated; 0 lets FFmpeg choose the alignment.
  if (const int made = av_frame_get_buffer(picture_, 0); made < 0) return failure(made);
  return {};
}

std::expected<void, VideoError> FfmpegEncoder::open_converter(const platform::VideoFormat& format) {
  // Both sizes are the same, so only the pixel format and colours change.
  converter_ = sws_getContext(format.width, format.height, AV_PIX_FMT_BGR0, format.width, format.height,
                              AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (converter_ == nullptr) return failure("the colour converter refused the frame size");
  // Full-range screen pixels in, BT.709 limited range out: what the stream is tagged with.
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // The 1 marks the source as full range and the first 0 the output as limited. Brightness stays
  // at 0, and 1 << 16 is 1.0 in 16.16 fixed point, leaving contrast and saturation unchanged.
  if (sws_setColorspaceDetails(converter_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0)
    return failure("the colour converter cannot write BT.709");
  return {};
}

std::expected<void, VideoError> FfmpegEncoder::open_file(const std::filesystem::path& path) {
  if (const int made = avformat_alloc_output_context2(&file_, nullptr, "mp4", path.c_str()); made < 0)
    return failure(made);
  stream_ = avformat_new_stream(file_, nullptr);
  if (stream_ == nullptr) return failure(AVERROR(ENOMEM));
  // Only a wish: avformat_write_header may pick another time base, which is why write_packets
  // rescales each packet.
  stream_->time_base = codec_->time_base;
  stream_->avg_frame_rate = codec_->framerate;
  if (const int copied = avcodec_parameters_from_context(stream_->codecpar, codec_); copied < 0)
    return failure(copied);
  if (const int opened = avio_open(&file_->pb, path.c_str(), AVIO_FLAG_WRITE); opened < 0) return failure(opened);
  AVDictionary* options = nullptr;
  // The index goes in front of the frames once they are written.
  av_dict_set(&options, "movflags", "+faststart", 0);
  const int written = avformat_write_header(file_, &options);
  av_dict_free(&options);
  if (written < 0) return failure(written);
  return {};
}

// Without a successful finish the file has no index and cannot be played. avformat_free_context
// does not close the output, so that is done first; after finish, `pb` is already null. `stream_`
// belongs to `file_` and is freed with it.
FfmpegEncoder::~FfmpegEncoder() {
  if (file_ != nullptr) {
    if (file_->pb != nullptr) avio_closep(&file_->pb);
    avformat_free_context(file_);
  }
  avcodec_free_context(&codec_);
  sws_freeContext(converter_);
  av_frame_free(&picture_);
  av_packet_free(&packet_);
}

std::expected<void, VideoError> FfmpegEncoder::add_frame(std::span<const std::uint8_t> frame, std::int64_t index) {
  if (finished_) return failure(AVERROR_EOF);
  const std::size_t frame_bytes =
      static_cast<std::size_t>(format_.width) * static_cast<std::size_t>(format_.height) * 4;
  // Rows are read without padding, width * 4 bytes each. A longer span is accepted and its tail
  // ignored.
  if (frame.size() < frame_bytes) return failure(AVERROR(EINVAL));
  // The encoder may still hold the previous picture.
  if (const int writable = av_frame_make_writable(picture_); writable < 0) return failure(writable);
  const std::uint8_t* source[] = {frame.data()};
  const int source_stride[] = {format_.width * 4};
  sws_scale(converter_, source, source_stride, 0, format_.height, picture_->data, picture_->linesize);
  // The index is the time in units of one frame: at 30 frames a second, index 45 is shown at 1.5
  // seconds. Indices must rise from call to call.
  picture_->pts = index;
  if (const int sent = avcodec_send_frame(codec_, picture_); sent < 0) return failure(sent);
  return write_packets();
}

// A frame may yield no packet or several, because the encoder looks ahead and reorders. EAGAIN
// means it wants more input, and EOF that it is empty after finish; both end the loop normally.
std::expected<void, VideoError> FfmpegEncoder::write_packets() {
  for (;;) {
    const int received = avcodec_receive_packet(codec_, packet_);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return {};
    if (received < 0) return failure(received);
    // Each frame lasts one period, the last one too, so that the file lasts
    // exactly frames / rate seconds.
    packet_->duration = 1;
    // With 30 frames a second and a file time base of 1/15360, time 2 becomes 1024 and the
    // duration 512.
    av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
    packet_->stream_index = stream_->index;
    // The call takes over the packet's data and leaves the packet blank for the next round.
    if (const int written = av_interleaved_write_frame(file_, packet_); written < 0) return failure(written);
    // Output is buffered, so a failed write, as on a full disk, may show only in this field.
    if (file_->pb->error < 0) return failure(file_->pb->error);
  }
}

std::expected<void, VideoError> FfmpegEncoder::finish() {
  if (finished_) return failure(AVERROR_EOF);
  // Set before any work, so a finish that fails halfway cannot be repeated or followed by frames.
  finished_ = true;
  // A null picture tells the encoder to give out all it still holds, which must reach the file
  // before the trailer.
  if (const int sent = avcodec_send_frame(codec_, nullptr); sent < 0) return failure(sent);
  if (auto written = write_packets(); !written) return written;
  if (const int ended = av_write_trailer(file_); ended < 0) return failure(ended);
  if (file_->pb->error < 0) return failure(file_->pb->error);
  // Closing flushes the last buffered bytes, so its result counts as well.
  if (const int closed = avio_closep(&file_->pb); closed < 0) return failure(closed);
  return {};
}

}  // namespace zarn::linux_video
