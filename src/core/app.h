#pragma once
#include "core/app_state.h"
#include "core/config.h"
#include "platform/clipboard.h"
#include "platform/credential_store.h"
#include "platform/event_sink.h"
#include "platform/hotkeys.h"
#include "platform/instance.h"
#include "platform/link_opener.h"
#include "platform/login_start.h"
#include "platform/save_dialog.h"
#include "platform/screen.h"
#include "platform/shell.h"
#include "platform/video_recorder.h"

namespace zarn {

// The platform services the flows use. The shell fills them in at start-up;
// unit tests hand in doubles. Any of them may be missing in a test.
struct Services {
  platform::Clipboard* clipboard = nullptr;
  platform::LinkOpener* opener = nullptr;
  platform::EventSink* events = nullptr;
  platform::Windows* windows = nullptr;
  platform::Hotkeys* hotkeys = nullptr;
  platform::CredentialStore* credentials = nullptr;
  platform::Screen* screen = nullptr;
  platform::VideoRecorder* video_recorder = nullptr;
  platform::Notifier* notifier = nullptr;
  platform::LoginStart* login_start = nullptr;
  platform::FileChooser* file_chooser = nullptr;
};

// Everything a command or a flow reaches: the shared state, the services and the addresses.
struct App {
  App(Store store, Services services_in, Config config_in)
      : state(std::move(store)), services(services_in), config(std::move(config_in)) {}
  AppState state;
  Services services;
  Config config;
};

}  // namespace zarn
