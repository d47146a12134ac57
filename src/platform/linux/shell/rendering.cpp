#include "shell/rendering.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zarn::linux_shell {
namespace {

bool render_node_present() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

Rendering rendering_for(std::optional<std::string_view> always_software, bool render_node_present) {
  // Mesa's own reading of a yes: anything else leaves the choice to the card.
  if (always_software) {
    for (std::string_view yes : {"1", "true", "y", "yes"}) {
      if (*always_software == yes) return Rendering::Software;
    }
  }
  return render_node_present ? Rendering::Hardware : Rendering::Software;
}

Rendering current_rendering() {
  // Asked for every window; the machine's answer does not change while the program runs.
  static const Rendering rendering = [] {
    const char* always_software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    return rendering_for(always_software != nullptr ? std::optional<std::string_view>(always_software) : std::nullopt,
                         render_node_present());
  }();
  return rendering;
}

}  // namespace zarn::linux_shell
