/*
 * Receives a cast's PipeWire streams on a loop thread and keeps the newest frame of each as a BGRX
 * bitmap. CastFrames::connect sets up the loop, the core and the streams; the agreed format then
 * arrives in on_param_changed, and on_process copies frames into the shared pictures. One mutex
 * guards the pictures and the failure flag between that thread and the callers of wait_for_frames
 * and read. A failure of a stream or of the core is permanent.
 */
#include "cast_frames.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/screen.h"
#include "screen/wayland/output_layout.h"

namespace zarn::linux_video {

namespace wl = platform::wayland;

namespace {

// The callbacks get this object's address as their data, so it lives behind a unique_ptr and stays
// put when the vector grows. Format, width and height are used on the loop thread alone and need
// no mutex; a width of 0 means that no format has been agreed.
struct Stream {
  CastFrames::Streams* owner = nullptr;
  std::size_t index = 0;  // of its picture
  CastPlace place;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
  std::int32_t width = 0, height = 0;
};

}  // namespace

struct CastFrames::Streams {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  std::vector<std::unique_ptr<Stream>> streams;

  std::mutex mutex;  // guards what follows, written on PipeWire's thread
  std::condition_variable changed;
  std::vector<wl::OutputPicture> pictures;
  bool failed = false;

  // Streams and core are destroyed under the loop lock, so that no callback runs meanwhile. The
  // lock must be released before the stop, which waits for a thread that needs it to finish. The
  // context goes once that thread is gone, and the loop it runs on goes last.
  ~Streams() {
    if (loop == nullptr) return;
    pw_thread_loop_lock(loop);
    for (auto& stream : streams)
      if (stream->stream != nullptr) pw_stream_destroy(stream->stream);
    if (core != nullptr) pw_core_disconnect(core);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    if (context != nullptr) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
  }

  // The flag is never cleared. The mutex is released before the notification so that a woken
  // waiter can take it at once.
  void fail() {
    {
      std::lock_guard lock(mutex);
      failed = true;
    }
    changed.notify_all();
  }
};

namespace {

// Must accept the same formats that wanted_format offers: four bytes a pixel, with red and blue in
// either order.
bool readable_format(spa_video_format format) {
  return format == SPA_VIDEO_FORMAT_BGRx || format == SPA_VIDEO_FORMAT_BGRA || format == SPA_VIDEO_FORMAT_RGBx ||
         format == SPA_VIDEO_FORMAT_RGBA;
}

// The frames come in memory we can map, never as GPU buffers, which would
// need the desktop's graphics stack to read.
void ask_for_mapped_buffers(pw_stream* stream) {
  std::uint8_t storage[256];
  spa_pod_builder builder;
  spa_pod_builder_init(&builder, storage, sizeof storage);
  // The data type is a mask with one bit per kind of memory, so both kinds can be accepted at
  // once. The pod lies in `storage`, which has to last until the update call.
  const spa_pod* params[] = {static_cast<const spa_pod*>(
      spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
                                 SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
  pw_stream_update_params(stream, params, 1);
}

void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
  auto& stream = *static_cast<Stream*>(data);
  // A null parameter means the format was cleared; the last size and picture then stay as they
  // are.
  if (param == nullptr || id != SPA_PARAM_Format) return;
  std::uint32_t media_type = 0, media_subtype = 0;
  spa_video_info_raw raw{};
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
      media_subtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &raw) < 0 ||
      !readable_format(raw.format) || raw.size.width == 0 || raw.size.height == 0) {
    stream.owner->fail();
    return;
  }
  stream.format = raw.format;
  stream.width = static_cast<std::int32_t>(raw.size.width);
  stream.height = static_cast<std::int32_t>(raw.size.height);
  {
    std::lock_guard lock(stream.owner->mutex);
    // The division rounds to the nearest whole scale: frames 2880 wide on a place 1920 wide give
    // (2880 + 960) / 1920 = 2, while 2400 gives 1. A place without a width skips the division.
    wl::OutputPicture& picture = stream.owner->pictures[stream.index];
    picture.x = stream.place.x;
    picture.y = stream.place.y;
    // Physical pixels per logical one; whole, as the layout counts scales.
    picture.scale =
        stream.place.width > 0 ? std::max(1, (stream.width + stream.place.width / 2) / stream.place.width) : 1;
    // copy_frame writes as many bytes as the new size asks for, so a smaller bitmap kept from the
    // old size would be overrun.
    picture.bitmap.reset();  // a new size: nothing until its first frame
  }
  ask_for_mapped_buffers(stream.stream);
}

void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char*) {
  if (state == PW_STREAM_STATE_ERROR) static_cast<Stream*>(data)->owner->fail();
}

// The header metadata is optional; a buffer without it counts as intact.
bool corrupted(const spa_buffer& buffer) {
  const auto* header =
      static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
  return header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) != 0;
}

// Copies one frame into `into` (BGRX) when the buffer holds all of it.
bool copy_frame(const Stream& stream, const spa_buffer& buffer, std::uint8_t* into) {
  // Every check comes before the first write, so a refused frame leaves the previous picture
  // whole.
  if (buffer.n_datas < 1 || corrupted(buffer)) return false;
  const spa_data& data = buffer.datas[0];
  if (data.data == nullptr || data.chunk == nullptr || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0)
    return false;
  const std::size_t row = static_cast<std::size_t>(stream.width) * 4;
  const std::size_t stride = data.chunk->stride > 0 ? static_cast<std::size_t>(data.chunk->stride) : row;
  // The offset may run past the memory and is wrapped into it. A maxsize of 0 must not reach the
  // modulo; the bounds check below then refuses the buffer.
  const std::size_t offset = data.maxsize > 0 ? data.chunk->offset % data.maxsize : 0;
  // The last row needs only its pixels, not a full stride: 100 by 50 pixels at stride 448 take 448
  // * 49 + 400 = 22352 bytes. The height is at least 1 here because on_param_changed refuses 0.
  if (stride < row || offset + stride * static_cast<std::size_t>(stream.height - 1) + row > data.maxsize) return false;
  const auto* from = static_cast<const std::uint8_t*>(data.data) + offset;
  const bool swap_red_blue = stream.format == SPA_VIDEO_FORMAT_RGBx || stream.format == SPA_VIDEO_FORMAT_RGBA;
  for (std::int32_t y = 0; y < stream.height; ++y, from += stride, into += row) {
    std::memcpy(into, from, row);
    if (swap_red_blue)
      for (std::size_t x = 0; x < row; x += 4) std::swap(into[x], into[x + 2]);
  }
  return true;
}

void on_process(void* data) {
  auto& stream = *static_cast<Stream*>(data);
  // Only the newest frame matters; older ones go straight back.
  pw_buffer* newest = nullptr;
  // Each dequeued buffer has to be queued again on every path, or the stream runs out of buffers
  // to fill.
  while (pw_buffer* next = pw_stream_dequeue_buffer(stream.stream)) {
    if (newest != nullptr) pw_stream_queue_buffer(stream.stream, newest);
    newest = next;
  }
  if (newest == nullptr || stream.width == 0) {
    if (newest != nullptr) pw_stream_queue_buffer(stream.stream, newest);
    return;
  }
  bool copied = false;
  {
    std::lock_guard lock(stream.owner->mutex);
    wl::OutputPicture& picture = stream.owner->pictures[stream.index];
    // The bitmap is created with the first frame, since its presence is what wait_for_frames takes
    // as a sign that the stream has delivered.
    const bool first = !picture.bitmap;
    if (first) picture.bitmap = wl::black_bitmap(stream.width, stream.height);
    if (picture.bitmap) copied = copy_frame(stream, *newest->buffer, picture.bitmap.data());
    // A first frame that could not be read is no frame yet.
    if (first && !copied) picture.bitmap.reset();
  }
  // The buffer goes back only after the copy, because the producer may then overwrite it.
  pw_stream_queue_buffer(stream.stream, newest);
  if (copied) stream.owner->changed.notify_all();
}

// Only errors of the core itself end the cast here; a stream's own errors come through
// on_state_changed.
void on_core_error(void* data, std::uint32_t id, int, int, const char*) {
  if (id == PW_ID_CORE) static_cast<CastFrames::Streams*>(data)->fail();
}

// PipeWire keeps a pointer to the event table, so it must outlive the listeners; the same holds
// for core_events.
constexpr pw_stream_events stream_events = {
    .version = PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

constexpr pw_core_events core_events = {
    .version = PW_VERSION_CORE_EVENTS,
    .error = on_core_error,
};

// Any size and rate, in the byte orders that need no more than a swap.
const spa_pod* wanted_format(spa_pod_builder& builder) {
  const spa_rectangle smallest{1, 1}, usual{1920, 1080}, largest{16384, 16384};
  const spa_fraction slowest{0, 1}, usual_rate{30, 1}, fastest{1000, 1};
  // In each choice the preferred value comes first, which is why BGRx appears twice and the count
  // is 5 for four formats. The returned pod lies in the builder's storage and is valid only as
  // long as that is.
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&usual, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&usual_rate, &slowest, &fastest)));
}

std::once_flag pipewire_ready;

}  // namespace

std::expected<std::unique_ptr<CastFrames>, std::string> CastFrames::connect(int fd,
                                                                            const std::vector<CastPlace>& places) {
  std::call_once(pipewire_ready, [] { pw_init(nullptr, nullptr); });
  auto frames = std::unique_ptr<CastFrames>(new CastFrames());
  frames->streams_ = std::make_unique<Streams>();
  Streams& s = *frames->streams_;
  // Sized before the loop starts and never resized, so a stream's index stays valid in the
  // callbacks. With no places, wait_for_frames succeeds at once unless the core has failed.
  s.pictures.resize(places.size());
  s.loop = pw_thread_loop_new("zarn-cast", nullptr);
  if (s.loop != nullptr) s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  // A null context also covers a loop that could not be made. Nothing has taken `fd` yet, so it is
  // closed here; from pw_context_connect_fd on, PipeWire closes it.
  if (s.context == nullptr || pw_thread_loop_start(s.loop) < 0) {
    close(fd);
    return std::unexpected(std::string(platform::no_screen));
  }
  // The loop thread is already running; the lock keeps callbacks out until all the streams are set
  // up.
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);
  bool connected = s.core != nullptr;
  if (connected) pw_core_add_listener(s.core, &s.core_listener, &core_events, &s);
  for (std::size_t i = 0; connected && i < places.size(); ++i) {
    auto stream = std::make_unique<Stream>();
    stream->owner = &s;
    stream->index = i;
    stream->place = places[i];
    stream->stream = pw_stream_new(s.core, "Screen ZARN recording",
                                   pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                     PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (stream->stream == nullptr) {
      connected = false;
      break;
    }
    pw_stream_add_listener(stream->stream, &stream->listener, &stream_events, stream.get());
    std::uint8_t storage[1024];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, storage, sizeof storage);
    const spa_pod* params[] = {wanted_format(builder)};
    // Stored before connecting, so that ~Streams also destroys a stream whose connection fails.
    // The move empties `stream`, hence the reference.
    Stream& added = *s.streams.emplace_back(std::move(stream));
    // Success only means that the request was accepted; the format, the frames or an error follow
    // through the callbacks.
    connected = pw_stream_connect(added.stream, PW_DIRECTION_INPUT, places[i].node,
                                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                  params, 1) == 0;
  }
  // Must come before the error return, where `frames` is destroyed and ~Streams stops the loop.
  pw_thread_loop_unlock(s.loop);
  if (!connected) return std::unexpected(std::string(platform::no_screen));
  return frames;
}

// Defined here because the unique_ptr needs the complete Streams to delete it.
CastFrames::~CastFrames() = default;

bool CastFrames::wait_for_frames(std::chrono::milliseconds limit) {
  Streams& s = *streams_;
  std::unique_lock lock(s.mutex);
  // The condition is tested before the first wait, and `failed` is read again with the mutex still
  // held. A later format change can empty a picture again, even after this has returned true.
  return s.changed.wait_for(lock, limit, [&s] {
    return s.failed || std::all_of(s.pictures.begin(), s.pictures.end(),
                                   [](const wl::OutputPicture& picture) { return static_cast<bool>(picture.bitmap); });
  }) && !s.failed;
}

// The loop thread cannot store a frame while `use` runs, so it should be short. It must not call
// back into read or wait_for_frames, which lock the same mutex, nor keep the reference.
void CastFrames::read(const std::function<void(const std::vector<wl::OutputPicture>&)>& use) {
  std::lock_guard lock(streams_->mutex);
  use(streams_->pictures);
}

}  // namespace zarn::linux_video
