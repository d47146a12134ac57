#pragma once
#include <memory>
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

// One entry of the tray menu; an empty id is a separator.
struct TrayMenuEntry {
  std::string id;
  std::string text;
};

// The notification-area icon and its menu. Event-loop thread only, except TrayItem calls.
class Tray {
 public:
  virtual ~Tray() = default;
  // Null when the menu has no such item.
  virtual std::shared_ptr<TrayItem> item(const std::string& id) const = 0;
};

}  // namespace zarn::platform
