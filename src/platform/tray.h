#pragma once
#include <string>

namespace zarn::platform {

// One item of the tray menu whose accelerator text can change.
class TrayItem {
 public:
  virtual ~TrayItem() = default;
  // Shows the shortcut as the item's accelerator; false when it cannot be parsed
  // (the accelerator is then cleared).
  virtual bool set_accelerator(const std::string& shortcut) = 0;
  virtual void clear_accelerator() = 0;
};

}  // namespace zarn::platform
