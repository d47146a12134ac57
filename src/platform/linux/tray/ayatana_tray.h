#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/tray.h"

using GtkWidget = struct _GtkWidget;
using AppIndicator = struct _AppIndicator;

namespace zarn::linux_tray {

using MenuEntry = platform::TrayMenuEntry;

// The notification-area icon (StatusNotifierItem through libayatana-appindicator)
// and its menu. Event-loop thread only, except TrayItem calls.
class AyatanaTray final : public platform::Tray {
 public:
  // `creation_order` lists the items in the order they are made; `display_order`
  // is the menu as the user sees it (ids, with "" for the separator).
  static std::expected<std::unique_ptr<AyatanaTray>, std::string> create(
      const std::string& id, const std::string& title, const std::filesystem::path& icon_png,
      const std::vector<MenuEntry>& creation_order, const std::vector<std::string>& display_order,
      std::function<void(const std::string&)> on_item);
  ~AyatanaTray() override;

  std::shared_ptr<platform::TrayItem> item(const std::string& id) const override;
  // Chooses an item as a click would; false when there is no item with that id.
  bool activate(const std::string& id);
  // The menu in display order: {"id", "text", "accelerator"} per entry, {"separator": true} for separators.
  nlohmann::json describe() const;

 private:
  AyatanaTray() = default;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> entries_;  // display order, separators with ""
  std::map<std::string, std::shared_ptr<platform::TrayItem>> items_;
  std::function<void(const std::string&)> on_item_;
};

}  // namespace zarn::linux_tray
