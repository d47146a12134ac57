#pragma once
// The clipboard of a Wayland session whose compositor offers no data-control
// (GNOME): the compositor takes the clipboard only from a program that holds
// keyboard focus, and a capture's link arrives after the selection has closed.
// When none of the program's windows has focus, a small window offers what is
// to be copied and copies it the moment it gets focus: at once where the
// desktop focuses new windows, else when the user clicks it.
#include <expected>
#include <functional>
#include <string>

#include "clipboard/gtk_clipboard.h"
#include "platform/clipboard.h"

typedef struct _GtkWidget GtkWidget;

namespace zarn::linux_clipboard {

// What write_text and write_image answer while the window still waits for a click.
inline constexpr const char* copy_waits_for_click = "Click the Screen ZARN window to copy.";

class FocusClipboard final : public platform::Clipboard {
 public:
  FocusClipboard() = default;
  ~FocusClipboard() override;
  FocusClipboard(const FocusClipboard&) = delete;
  FocusClipboard& operator=(const FocusClipboard&) = delete;

  std::expected<void, std::string> write_text(const std::string& text) override;
  std::expected<void, std::string> write_image(const platform::RgbaImage& image) override;

  using Copy = std::function<std::expected<void, std::string>()>;
  struct Offer;

 private:
  std::expected<void, std::string> write(Copy copy, const char* ready);

  GtkClipboard toolkit_;
  GtkWidget* window_ = nullptr;  // the offer waiting for focus; touched on the event loop only
};

}  // namespace zarn::linux_clipboard
