// Runs a program to its end, as another program pasting would, while this
// process keeps serving the clipboard on its event loop; what it printed.
#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace zarn::test {

inline std::string read_with(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  GPid pid = 0;
  int out = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                nullptr, &out, nullptr, &error)) {
    ADD_FAILURE() << error->message;
    g_clear_error(&error);
    return "";
  }
  bool done = false;
  g_child_watch_add(
      pid, [](GPid, gint, gpointer flag) { *static_cast<bool*>(flag) = true; }, &done);
  GIOChannel* channel = g_io_channel_unix_new(out);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  std::string text;
  char chunk[4096];
  for (;;) {
    gsize got = 0;
    GIOStatus status = g_io_channel_read_chars(channel, chunk, sizeof chunk, &got, nullptr);
    text.append(chunk, got);
    if (done && (status == G_IO_STATUS_EOF || got == 0)) break;
    g_main_context_iteration(nullptr, got == 0);
  }
  g_io_channel_shutdown(channel, FALSE, nullptr);
  g_io_channel_unref(channel);
  g_spawn_close_pid(pid);
  return text;
}

}  // namespace zarn::test
