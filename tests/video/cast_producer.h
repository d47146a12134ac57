// A monitor as a desktop casts it: a PipeWire video source of the test's own
// that sends one known picture again and again, driving itself as desktops'
// streams do.
#pragma once
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace zarn::video_test {

// Offers one fixed picture as a PipeWire video source, repeated about 30 times a second. The
// constructor connects a stream and starts a timer on a loop thread; once a consumer has made the
// stream run, each tick triggers a cycle in which on_process copies the picture into a buffer.
// Before that, the agreed format leads on_param_changed to ask for buffers of the right size. The
// size and picture are set before the loop starts and stay unchanged, so the callbacks read them
// without a lock, while calls from other threads on the stream take the loop's lock.
class CastProducer {
 public:
  // On the PipeWire whose socket is `socket`; `picture` is BGRX, rows of `width` pixels.
  CastProducer(const std::filesystem::path& socket, int width, int height, std::vector<std::uint8_t> picture)
      : width_(width), height_(height), picture_(std::move(picture)) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("zarn-test-monitor", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    // The loop thread is already running, so the lock keeps it from dispatching events for a
    // half-built stream.
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, pw_properties_new(PW_KEY_REMOTE_NAME, socket.c_str(), nullptr), 0);
    // When the connection fails, the stream and timer stay null; the destructor and node() both
    // allow for that.
    if (core_ != nullptr) {
      stream_ =
          pw_stream_new(core_, "zarn test monitor", pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
      pw_stream_add_listener(stream_, &listener_, &events, this);
      std::uint8_t storage[1024];
      spa_pod_builder builder;
      spa_pod_builder_init(&builder, storage, sizeof storage);
      const spa_rectangle size{static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_)};
      const spa_fraction rate{30, 1};
      // One format with a single size and rate leaves the consumer nothing to choose, so the
      // frames always fit the layout of `picture_`.
      const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
          SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
          SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
          SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
      pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
      timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), on_timer, this);
      // The first tick comes after 1 ms and the rest every 33 ms, close to the offered 30 frames a
      // second; `false` makes the times relative to now.
      timespec first{0, 1'000'000}, every{0, 33'000'000};
      pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &first, &every, false);
    }
    pw_thread_loop_unlock(loop_);
  }

  // The timer goes before the stream because its callback uses the stream. The lock must be
  // released before the stop, which waits for the loop thread to end; only then are the context
  // and the loop destroyed.
  ~CastProducer() {
    pw_thread_loop_lock(loop_);
    if (timer_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    if (core_ != nullptr) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }
  CastProducer(const CastProducer&) = delete;
  CastProducer& operator=(const CastProducer&) = delete;

  // The source's node, once PipeWire has made it; 0 when it did not in 10 s.
  std::uint32_t node() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Held just for the query: the loop thread needs the lock to handle the server's reply that
      // gives the stream its id.
      pw_thread_loop_lock(loop_);
      const std::uint32_t id = stream_ != nullptr ? pw_stream_get_node_id(stream_) : SPA_ID_INVALID;
      pw_thread_loop_unlock(loop_);
      if (id != SPA_ID_INVALID) return id;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

 private:
  static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<CastProducer*>(data);
    // Other parameters arrive here too, and a null one means the format was cleared; neither calls
    // for buffers.
    if (param == nullptr || id != SPA_PARAM_Format) return;
    const int stride = self->width_ * 4;
    std::uint8_t storage[256];
    spa_pod_builder builder;
    spa_pod_builder_init(&builder, storage, sizeof storage);
    // Asks for 4 buffers, with 2 to 8 accepted, each holding one whole picture in a single block.
    // At 1920x1080 the stride is 7680 bytes and the size 8294400. The data types are limited to
    // memory that on_process can fill with a plain copy.
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * self->height_), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
    pw_stream_update_params(self->stream_, params, 1);
  }

  static void on_process(void* data) {
    auto* self = static_cast<CastProducer*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    // With no free buffer, this cycle sends nothing and the next tick tries again.
    if (buffer == nullptr) return;
    spa_data& plane = buffer->buffer->datas[0];
    const std::uint32_t bytes = static_cast<std::uint32_t>(self->picture_.size());
    // A picture larger than the buffer is not copied, but the buffer is still queued below so that
    // it returns to circulation.
    if (plane.data != nullptr && plane.maxsize >= bytes) {
      std::memcpy(plane.data, self->picture_.data(), bytes);
      plane.chunk->offset = 0;
      plane.chunk->size = bytes;
      plane.chunk->stride = self->width_ * 4;
    }
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  static void on_timer(void* data, std::uint64_t) {
    auto* self = static_cast<CastProducer*>(data);
    // Until a consumer is linked and running there is no cycle to drive, so such ticks do nothing.
    if (pw_stream_get_state(self->stream_, nullptr) == PW_STREAM_STATE_STREAMING)
      pw_stream_trigger_process(self->stream_);
  }

  static constexpr pw_stream_events events = {
      .version = PW_VERSION_STREAM_EVENTS,
      .param_changed = on_param_changed,
      .process = on_process,
  };

  int width_, height_;
  std::vector<std::uint8_t> picture_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  spa_source* timer_ = nullptr;
};

}  // namespace zarn::video_test
