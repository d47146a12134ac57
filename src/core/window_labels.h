#pragma once

namespace zarn {

// The labels by which the program's windows are known to the shell.
inline constexpr const char* main_window_label = "main";
inline constexpr const char* editor_window_label = "editor";

}  // namespace zarn
