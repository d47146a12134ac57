#pragma once
// A session of the desktop portal's screen cast, for desktops whose
// compositor lets no client copy its outputs (GNOME, KDE): the desktop shares
// its monitors as PipeWire streams, after asking the user unless it remembers
// the answer.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// As GIO declares it, so that users of this header need not see GIO.
typedef struct _GDBusConnection GDBusConnection;

namespace zarn::linux_video {

// Where a shared monitor lies in the layout, in logical pixels, as far as the
// desktop says.
struct CastStream {
  std::uint32_t node = 0;
  std::optional<std::int32_t> x, y;
  std::optional<std::int32_t> width, height;
};

enum class CastPointer { DrawnIn, Left };

class ScreenCastSession {
 public:
  // Asks for every monitor, the pointer drawn in where the desktop can, and
  // starts the cast. Within one run of the program the desktop is asked to
  // remember the choice, so that the user chooses once. Fails with
  // "The desktop refused to share the screen." when the user or the desktop
  // declines, with "Could not find the screen." when there is no portal.
  static std::expected<std::unique_ptr<ScreenCastSession>, std::string> start();
  ~ScreenCastSession();  // ends the cast
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  const std::vector<CastStream>& streams() const { return streams_; }
  CastPointer pointer() const { return pointer_; }
  // The connection to PipeWire that the desktop opened for this cast alone;
  // the caller owns the descriptor.
  std::expected<int, std::string> open_pipewire_remote();

 private:
  ScreenCastSession(GDBusConnection* bus, std::string handle) : bus_(bus), handle_(std::move(handle)) {}
  std::expected<void, std::string> select_sources();
  std::expected<void, std::string> begin();

  GDBusConnection* bus_;
  std::string handle_;
  std::vector<CastStream> streams_;
  CastPointer pointer_ = CastPointer::Left;
};

}  // namespace zarn::linux_video
