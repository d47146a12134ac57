/*
 * Builds a GTK menu and hands it to an app indicator. Items are made in one order and appended in
 * another; entries_ keeps the displayed order for activate() and describe(), while items_ finds an
 * item by id for callers that change its accelerator. A click and activate() both raise the
 * widget's "activate" signal, whose handler passes the id stored on the widget to on_item_.
 * Accelerators are only text shown beside the label here; no key is grabbed.
 */
#include "tray/ayatana_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/main_thread.h"
#include "tray/accelerator.h"
#include "tray/hostless_indicator.h"

namespace zarn::linux_tray {
namespace {

constexpr const char* id_key = "zarn-menu-id";

class GtkTrayItem final : public platform::TrayItem {
 public:
  // Holds a reference of its own, so the widget stays valid for a caller that keeps the item
  // longer than the tray.
  explicit GtkTrayItem(GtkWidget* item) : item_(GTK_WIDGET(g_object_ref(item))) {}
  ~GtkTrayItem() override { g_object_unref(item_); }

  // A shortcut that does not parse clears the one shown. The result reports the parsing alone, not
  // whether the label was changed.
  bool set_accelerator(const std::string& shortcut) override {
    auto accelerator = parse_accelerator(shortcut);
    linux_shell::run_on_main_and_wait([&] {
      if (accelerator) {
        apply(accelerator->keyval, static_cast<GdkModifierType>(accelerator->modifiers));
      } else {
        apply(0, GdkModifierType{});
      }
    });
    return accelerator.has_value();
  }

  void clear_accelerator() override {
    linux_shell::run_on_main_and_wait([&] { apply(0, GdkModifierType{}); });
  }

 private:
  void apply(guint keyval, GdkModifierType modifiers) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item_));
    // An item made with a label has an accel label as its child; a child of another kind is left
    // alone.
    if (child != nullptr && GTK_IS_ACCEL_LABEL(child)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), keyval, modifiers);
    }
  }
  GtkWidget* item_;
};

std::string accelerator_text(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (child == nullptr || !GTK_IS_ACCEL_LABEL(child)) return "";
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &keyval, &modifiers);
  // A key value of 0 is what apply() sets to clear an accelerator, and it reads back as empty
  // text.
  if (keyval == 0) return "";
  char* label = gtk_accelerator_get_label(keyval, modifiers);
  std::string text = label != nullptr ? label : "";
  g_free(label);
  return text;
}

}  // namespace

std::expected<std::unique_ptr<AyatanaTray>, std::string> AyatanaTray::create(
    const std::string& id, const std::string& title, const std::filesystem::path& icon_png,
    const std::vector<MenuEntry>& creation_order, const std::vector<std::string>& display_order,
    std::function<void(const std::string&)> on_item) {
  std::unique_ptr<AyatanaTray> tray(new AyatanaTray());
  tray->on_item_ = std::move(on_item);
  tray->menu_ = gtk_menu_new();
  // A new menu starts with a floating reference; sinking it makes the tray an owner, and the
  // destructor gives that reference up.
  g_object_ref_sink(tray->menu_);

  std::map<std::string, GtkWidget*> made;
  GtkWidget* separator = nullptr;
  for (const auto& entry : creation_order) {
    if (entry.id.empty()) {
      separator = gtk_separator_menu_item_new();
      if (separator == nullptr) return std::unexpected(std::string("Could not create the tray menu separator."));
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    if (item == nullptr) return std::unexpected("Could not create the tray menu item " + entry.id + ".");
    // The widget owns this copy of the id and releases it with g_free, so the handler does not
    // depend on creation_order, which is only borrowed for this call.
    g_object_set_data_full(G_OBJECT(item), id_key, g_strdup(entry.id.c_str()), g_free);
    // The handler gets the raw tray pointer, which stays the same when the unique_ptr is moved out
    // to the caller.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                       auto* owner = static_cast<AyatanaTray*>(self);
                       const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), id_key));
                       if (owner->on_item_ && item_id != nullptr) owner->on_item_(item_id);
                     }),
                     tray.get());
    made[entry.id] = item;
    tray->items_[entry.id] = std::make_shared<GtkTrayItem>(item);
  }
  for (const auto& entry_id : display_order) {
    GtkWidget* widget = nullptr;
    if (entry_id.empty()) {
      widget = separator;
    } else if (auto it = made.find(entry_id); it != made.end()) {
      widget = it->second;
    }
    // Catches an id that was never made as well as a separator asked for here but absent from
    // creation_order.
    if (widget == nullptr) return std::unexpected("The tray menu has no entry " + entry_id + ".");
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
    tray->entries_.emplace_back(entry_id, widget);
  }
  gtk_widget_show_all(tray->menu_);

  std::string folder = icon_png.parent_path().string();
  // The icon is passed on as a name and a folder: /a/b/tray.png gives "tray" and "/a/b".
  std::string icon_name = icon_png.stem().string();
  tray->indicator_ = make_indicator(id.c_str(), icon_name.c_str(), folder.c_str(), hostless_fallback_for_session());
  if (tray->indicator_ == nullptr) return std::unexpected(std::string("Could not create the tray icon."));
  app_indicator_set_title(tray->indicator_, title.c_str());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

AyatanaTray::~AyatanaTray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) g_object_unref(menu_);
}

std::shared_ptr<platform::TrayItem> AyatanaTray::item(const std::string& id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

bool AyatanaTray::activate(const std::string& id) {
  for (auto& [entry_id, widget] : entries_) {
    // Separators are stored under an empty id, so an empty request must not match one of them.
    if (!entry_id.empty() && entry_id == id) {
      gtk_menu_item_activate(GTK_MENU_ITEM(widget));
      return true;
    }
  }
  return false;
}

nlohmann::json AyatanaTray::describe() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [entry_id, widget] : entries_) {
    if (entry_id.empty()) {
      list.push_back({{"separator", true}});
      continue;
    }
    list.push_back({{"id", entry_id},
                    {"text", gtk_menu_item_get_label(GTK_MENU_ITEM(widget))},
                    {"accelerator", accelerator_text(widget)}});
  }
  return list;
}

}  // namespace zarn::linux_tray
