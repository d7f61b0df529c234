#include "desktop_app.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "../core/app_info.hpp"
#include "../core/clipboard_commands.hpp"
#include "../core/command_registry.hpp"
#include "../core/fetched_routes.hpp"
#include "../core/http_fetch.hpp"
#include "../core/secret_store.hpp"
#include "../core/shell_commands.hpp"
#include "../core/xdg_paths.hpp"
#include "gtk_clipboard.hpp"
#include "main_view.hpp"
#include "network_fetch.hpp"
#include "secret_keyring.hpp"

namespace miravel::gtk {

namespace {

struct Desktop {
  Options options;
  AppPaths paths;
  CommandRegistry registry;
  // Bytes the commands hand to the page; served by the view, so it outlives it.
  FetchedRoutes routes;
  GtkClipboardAccess clipboard;
  // Outlives the view, whose dispatcher may still be running a fetch when it stops.
  CurlHttpClient http;
  std::unique_ptr<MainView> view;
  GtkWidget* window = nullptr;
};

void ShowMain(Desktop& d) {
  if (!d.window) return;
  gtk_widget_show(d.window);
  gtk_window_deiconify(GTK_WINDOW(d.window));
  gtk_window_present(GTK_WINDOW(d.window));
}

// Closing through the window manager destroys the window by itself; forgetting it
// then keeps shutdown from destroying it a second time.
void OnWindowDestroyed(GtkWidget*, gpointer data) { static_cast<Desktop*>(data)->window = nullptr; }

void BuildMainWindow(GtkApplication* app, Desktop& d) {
  d.view = std::make_unique<MainView>(d.paths, d.registry, d.routes, d.options.automation);
  d.window = gtk_application_window_new(app);
  g_signal_connect(d.window, "destroy", G_CALLBACK(OnWindowDestroyed), &d);
  GtkWindow* w = GTK_WINDOW(d.window);
  gtk_window_set_title(w, std::string(kProductName).c_str());
  gtk_widget_set_name(d.window, std::string(kMainLabel).c_str());
  gtk_window_set_default_size(w, kMainWidth, kMainHeight);
  GdkGeometry min{};
  min.min_width = kMinWidth;
  min.min_height = kMinHeight;
  gtk_window_set_geometry_hints(w, nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(d.window), d.view->Widget());
  gtk_widget_show_all(d.window);
  d.view->LoadEntry();
}

// Runs once in the primary instance before the page loads.
void OnStartup(GApplication* gapp, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  GtkApplication* app = GTK_APPLICATION(gapp);
  RegisterShellCommands(d.registry, d.options.automation,
                        [&d]() -> EventEmitter* { return d.view.get(); });
  RegisterClipboardCommands(
      d.registry, [&d]() -> ClipboardAccess* { return &d.clipboard; }, d.routes);
  RegisterHttpCommands(
      d.registry, [&d]() -> HttpClient* { return &d.http; }, d.routes);
  // Said once per run, when the first key call finds no keyring.
  RegisterSecretCommands(
      d.registry,
      std::make_shared<SecretVault>(
          MakeKeyringBackend(),
          std::make_unique<FileSecretStore>(d.paths.config_dir + "/secrets.json"),
          [](const std::string& line) { std::fprintf(stderr, "miravel: %s\n", line.c_str()); }));

  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(g_application_quit), gapp);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  g_object_unref(quit);
  const char* quit_accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", quit_accels);

  BuildMainWindow(app, d);
}

// First launch and every later launch (which hands off here and exits).
void OnActivate(GApplication*, gpointer data) { ShowMain(*static_cast<Desktop*>(data)); }

}  // namespace

int RunDesktop(const Options& options, const char* argv0) {
  Desktop d;
  d.options = options;
  d.paths = ResolveAppPaths([](const char* n) { return std::getenv(n); });
  GtkApplication* app =
      gtk_application_new(std::string(kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "startup", G_CALLBACK(OnStartup), &d);
  g_signal_connect(app, "activate", G_CALLBACK(OnActivate), &d);
  // Our own flags are parsed already; a second copy only needs to hand off.
  char* args[] = {const_cast<char*>(argv0), nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, args);
  if (d.window) gtk_widget_destroy(d.window);
  d.view.reset();
  g_object_unref(app);
  return status;
}

}  // namespace miravel::gtk
