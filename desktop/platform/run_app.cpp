#include "desktop/platform/run_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "desktop/account/data_dir.h"
#include "desktop/base/log.h"
#include "desktop/platform/instance_lock.h"
#include "desktop/platform/main_thread.h"
#include "desktop/platform/main_window.h"
#include "desktop/platform/native_splash.h"
#include "desktop/platform/page_paint.h"
#include "desktop/platform/web_view.h"
#include "desktop/platform/window_drag.h"
#include "desktop/platform/x11_errors.h"
#include "desktop/startup/startup.h"
#include "desktop/supervisor/app_state.h"
#include "desktop/supervisor/desktop_app.h"
#include "desktop/update/update_service.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;

// Everything the running application shares; never destroyed (threads and
// signal handlers may use it until the process ends).
struct Shell {
  ShellOptions options;
  GtkApplication* app = nullptr;
  DesktopApp* desktop = nullptr;
  WebKitUserContentManager* content = nullptr;
  PageBridge* bridge = nullptr;
  WindowDrag* drag = nullptr;
  PagePaint* paint = nullptr;
  GtkWindow* window = nullptr;  // until it is destroyed
  bool activated = false;
};

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

[[noreturn]] void build_failed(std::string_view reason) {
  std::fprintf(stderr, "error while building Quorvane: %.*s\n", static_cast<int>(reason.size()),
               reason.data());
  end_process(1);
}

// The folder of the running program: the bundle's top, where the engine is.
fs::path program_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path(".") : self.parent_path();
}

// A second launch: the window "main" comes forward. The second launch's
// arguments and working directory are not looked at.
void on_second_instance(Shell& shell) {
  if (GtkWindow* window = find_window(shell.app, config::app_config().window.label)) {
    bring_forward(window);
  }
}

// The page in the window, under the splash: the web view (its web process starts), its
// bridge, drag regions and paint watch, and the page loading. The splash goes once the page
// has painted.
void open_page(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  GtkWindow* window = shell.window;
  if (window == nullptr) return;  // closed before its first frame was done
  WebKitWebView* view =
      create_web_view(shell.options.application_id, shell.options.assets, shell.content);
  shell.bridge->attach(view);
  if (shell.options.on_view) shell.options.on_view(view, shell.content);
  shell.paint->attach(view, [&shell] {
    if (shell.window) remove_splash(shell.window);
  });
  load_page(view, config::app_config().window);
  put_page(window, view);
  shell.drag->attach(view, window);
}

void on_activate(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.activated) {
    on_second_instance(shell);
    return;
  }
  shell.activated = true;  // this launch's own activation: the window opens
  if (shell.window == nullptr) return;
  gtk_widget_show_all(GTK_WIDGET(shell.window));
  // The splash reaches the screen before the web view's start holds up the main loop.
  if (GtkWidget* splash = window_splash(shell.window)) after_first_frame(splash, open_page, &shell);
}

void on_window_destroyed_event(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.window = nullptr;
  on_window_destroyed(*shell.desktop);
}

void on_shutdown(GApplication*, gpointer data) { on_app_exit(*static_cast<Shell*>(data)->desktop); }

gboolean on_quit_signal(gpointer data) {
  g_application_quit(G_APPLICATION(data));
  return G_SOURCE_CONTINUE;
}

// Events may come from any thread; the page hears them on the main thread.
EventSink page_events(Shell* shell) {
  return [shell](std::string_view event, const nlohmann::json& payload) {
    run_on_main_thread([shell, name = std::string(event), payload] {
      if (shell->bridge) shell->bridge->deliver_event(name, payload);
    });
  };
}

// Setup: the start-up task on its own thread ("failed to spawn thread" ends
// the process).
void on_setup(Shell& shell) { start_startup_task(*shell.desktop); }

}  // namespace

void run_app(const char* program_name, ShellOptions options) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader gone away is seen as a failed write
  leave_dmabuf_renderer_off();
  mark_main_thread();

  const fs::path data_dir = marrowind::data_dir();
  create_data_dir(data_dir);

  if (!gtk_init_check(nullptr, nullptr)) {
    build_failed(
        "no display to open the window on (set DISPLAY or WAYLAND_DISPLAY; without a screen, "
        "run it under xvfb-run)");
  }
  pass_over_x_errors();
  auto* shell = new Shell{std::move(options)};
  if (shell->options.assets == nullptr) build_failed("the page's built-in files are missing");

  // The single-instance guard: the application id on the session bus.
  shell->app = gtk_application_new(shell->options.application_id, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(shell->app, "activate", G_CALLBACK(on_activate), shell);

  // The updater, with the settings of the build.
  const auto* updater = new UpdateService(register_updater(shell->options.update_settings));

  // The managed state, shared by every command, hook and task.
  auto* state = new AppState(data_dir);
  shell->desktop = new DesktopApp{program_folder(), *state, page_events(shell), updater};

  // The command handler: the page's messages go to dispatch_command.
  shell->content = webkit_user_content_manager_new();
  shell->bridge =
      new PageBridge(*shell->desktop, shell->content, std::move(shell->options.extra_commands));
  // The page's drag regions: moving and maximising the window, nothing more.
  shell->drag = new WindowDrag(shell->content);
  // The page's first paint, when the window's own splash gives way to it.
  shell->paint = new PagePaint(shell->content);

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(shell->app), nullptr, &error)) {
    build_failed(error ? error->message : "the application could not register");
  }
  char* argv[] = {const_cast<char*>(program_name), nullptr};
  if (g_application_get_is_remote(G_APPLICATION(shell->app))) {
    // A second launch: the running instance is activated and brings its
    // window forward; this process starts and ends nothing.
    end_process(g_application_run(G_APPLICATION(shell->app), 1, argv));
  }
  switch (lock_data_dir(data_dir)) {
    case InstanceLock::kHeld:
      break;
    case InstanceLock::kTaken:
      log_info("Marrowind is already running for this data directory; this launch ends here");
      end_process(0);
    case InstanceLock::kUnavailable:
      log_warn("could not lock the data directory {}; going on without the guard",
               data_dir.string());
      break;
  }

  // TERM and INT quit through the application's shutdown, like a quit from
  // the desktop.
  g_unix_signal_add(SIGTERM, on_quit_signal, shell->app);
  g_unix_signal_add(SIGINT, on_quit_signal, shell->app);

  // The engines start while the window and its page come up. The window opens on its splash;
  // the page starts loading once the splash is on screen.
  on_setup(*shell);
  const config::AppConfig& config = config::app_config();
  shell->window = create_main_window(shell->app, config.window, config.window_icon);
  // The window-event hook: the window's destruction (not its close request)
  // stops the engines.
  g_signal_connect(shell->window, "destroy", G_CALLBACK(on_window_destroyed_event), shell);
  // The run-event hook: the application's shutdown stops them too.
  g_signal_connect(shell->app, "shutdown", G_CALLBACK(on_shutdown), shell);
  end_process(g_application_run(G_APPLICATION(shell->app), 1, argv));
}

}  // namespace marrowind
