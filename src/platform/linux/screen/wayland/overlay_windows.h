#pragma once
// Windows over every output of a Wayland session, made with the toolkit on its
// main loop: the selection window (one layer-shell overlay per output showing
// the frozen layout dimmed) and an invisible probe that learns which output
// the pointer is on, which a Wayland client can only learn from a surface of
// its own.
#include <cstdint>
#include <functional>
#include <optional>

#include "output_layout.h"
#include "platform/screen.h"

namespace zarn::platform::wayland {

struct SelectionEnd {
  enum class Kind { Selected, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  CropRect rect;  // when selected: pixels of the composed layout
};

// Shows the selection over `layout`, which must outlive the call of `done`.
// Main loop only; `done` runs once, on the main loop. The observer's ready
// runs on the main loop too, once every output has been painted.
void show_selection(const ComposedLayout& layout, const SelectionObserver* observer,
                    std::function<void(SelectionEnd)> done);

// The index in `outputs` of the output the pointer is on, or nothing when the
// compositor said nothing in time (no pointer, or none over an output).
// Main loop only; `done` runs once, on the main loop.
void probe_pointer_output(const std::vector<OutputPlace>& outputs,
                          std::function<void(std::optional<std::size_t>)> done);

}  // namespace zarn::platform::wayland
