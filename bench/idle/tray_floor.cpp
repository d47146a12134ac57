// What any tray program on this toolkit holds while idle: GTK 3, an
// AppIndicator icon with a one-item menu and one small window that is never
// shown; no WebKit. Prints "ready" once its event loop runs.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  g_signal_connect(quit, "activate", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);

  AppIndicator* indicator =
      app_indicator_new("zarn-idle-floor", "image-missing", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Idle"));

  g_idle_add(
      [](gpointer) -> gboolean {
        std::puts("ready");
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  g_object_unref(indicator);
  return 0;
}
