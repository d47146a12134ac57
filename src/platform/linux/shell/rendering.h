// Whether pages can be drawn by a graphics card or only by the processor.
#pragma once
#include <optional>
#include <string_view>

namespace zarn::linux_shell {

enum class Rendering { Hardware, Software };

// Mesa draws in software when told to (LIBGL_ALWAYS_SOFTWARE) or when no
// render node of a graphics card exists to draw with.
Rendering rendering_for(std::optional<std::string_view> always_software, bool render_node_present);

// The same, for this machine and this process's environment.
Rendering current_rendering();

}  // namespace zarn::linux_shell
