#pragma once
// The desktop the program runs on, made by the back end that the build picked:
// its services, the windows that show the pages, the tray and the event loop.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/event_sink.h"
#include "platform/hotkeys.h"
#include "platform/link_opener.h"
#include "platform/login_start.h"
#include "platform/page_commands.h"
#include "platform/screen.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/video_recorder.h"

namespace zarn::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual Windows& windows() = 0;
  virtual EventSink& events() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual LinkOpener& opener() = 0;
  virtual Hotkeys& hotkeys() = 0;
  virtual CredentialStore& credentials() = 0;
  virtual Screen& screen() = 0;
  virtual VideoRecorder& video_recorder() = 0;
  virtual LoginStart& login_start() = 0;

  // Where the pages keep their storage and who answers their commands; before
  // the first window is made.
  virtual void serve_pages(const std::filesystem::path& data_folder, const PageCommands& commands) = 0;
  // Called with a window's label when someone asks it to close: true keeps it open.
  virtual void set_close_handler(std::function<bool(const std::string&)> handler) = 0;
  // `creation_order` lists the items in the order they are made; `display_order`
  // is the menu as the user sees it (ids, "" for the separator).
  virtual std::expected<Tray*, std::string> create_tray(const std::string& title,
                                                        const std::vector<TrayMenuEntry>& creation_order,
                                                        const std::vector<std::string>& display_order,
                                                        std::function<void(const std::string&)> on_item) = 0;
  // Runs `ready` once the event loop runs, then the loop until quit; returns the exit code.
  virtual int run(const std::function<void()>& ready) = 0;
};

// Opens the display. Call on the thread that will run the event loop.
std::expected<std::unique_ptr<Desktop>, std::string> make_desktop();

}  // namespace zarn::platform
