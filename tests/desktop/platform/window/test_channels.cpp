/*
 * Builds the ShellOptions for the test programs and adds the test channels to the view once it
 * exists. test_shell_options sets the application id, assets and update settings, adds two extra
 * commands, and installs add_test_channels as the view hook. That hook stores the view for
 * test_window_buttons and can inject a document-start script from the environment. It also makes
 * file choosing follow the environment, sends console messages to stdout, registers the "report"
 * handler and watches stdin for lines of JavaScript. Report lines and detached-thread work can
 * overlap, so every line goes through print_line's lock.
 */
#include "tests/desktop/platform/window/test_channels.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "desktop/app/update_overrides.h"
#include "desktop/platform/shell_config.h"
#include "desktop/platform/title_bar.h"

namespace marrowind::testing {

namespace {

void print_line(const std::string& line) {
  // The mutex is allocated once and never destroyed, so it is still usable if something prints
  // while statics are being torn down.
  static std::mutex* mutex = new std::mutex();
  std::lock_guard guard(*mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushing after each line lets a reader on a pipe see each report at once rather than when the
  // buffer fills.
  std::fflush(stdout);
}

gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer) {
  gchar* text = jsc_value_to_string(value);
  // The parser runs with no callback and exceptions off, so invalid text, or null text read as "",
  // becomes a discarded value instead of throwing.
  nlohmann::json parsed = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  nlohmann::ordered_json line;
  line["report"] = parsed.is_discarded() ? nlohmann::json("(not JSON text)") : parsed;
  // An indent of -1 keeps the output on one line, and replace swaps invalid UTF-8 for replacement
  // characters instead of throwing.
  print_line(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(value));
  // Replying null resolves the page's postMessage promise; returning TRUE tells WebKit the reply
  // is handled.
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

void test_emit(const DesktopApp& app, const nlohmann::json& args, CommandReply reply) {
  const std::string event = args.value("event", "");
  const nlohmann::json payloads = args.value("payloads", nlohmann::json::array());
  // event, payloads and reply are copied or moved into the detached thread, but app is captured by
  // reference. reply runs only after every payload has been emitted.
  std::thread([&app, event, payloads, reply = std::move(reply)] {
    for (const auto& payload : payloads) app.emit(event, payload);
    reply(CommandResult::reply(nullptr));
  }).detach();
}

// Set by add_test_channels; while it is still null, test_window_buttons replies with an empty
// object.
WebKitWebView* the_view = nullptr;

// The title buttons (GtkButton, style class "titlebutton" and its kind) under `widget`.
void find_title_buttons(GtkWidget* widget, GtkWidget* window, nlohmann::json& out) {
  if (GTK_IS_BUTTON(widget)) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    // Each kind is tested on its own: a visible button with the classes "titlebutton" and "close"
    // is stored under "close". A later match of the same kind overwrites an earlier one.
    for (const char* kind : {"close", "minimize", "maximize"}) {
      if (!gtk_style_context_has_class(style, "titlebutton") ||
          !gtk_style_context_has_class(style, kind) || !gtk_widget_is_visible(widget)) {
        continue;
      }
      int x = 0, y = 0;
      // This gives the position of the button's top-left corner in the toplevel window's
      // coordinates.
      gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
      out[kind] = {{"x", x},
                   {"y", y},
                   {"width", gtk_widget_get_allocated_width(widget)},
                   {"height", gtk_widget_get_allocated_height(widget)}};
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    // The C callback takes a single gpointer, so both the window and the output go through one
    // struct. The lambda captures nothing, which lets it convert to a function pointer.
    struct Walk {
      GtkWidget* window;
      nlohmann::json* out;
    } walk{window, &out};
    // forall: the bar keeps its buttons as internal children.
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          auto* walk = static_cast<Walk*>(data);
          find_title_buttons(child, walk->window, *walk->out);
        },
        &walk);
  }
}

void test_window_buttons(const DesktopApp&, const nlohmann::json&, CommandReply reply) {
  nlohmann::json buttons = nlohmann::json::object();
  GtkWidget* window = the_view ? gtk_widget_get_toplevel(GTK_WIDGET(the_view)) : nullptr;
  if (window != nullptr && GTK_IS_WINDOW(window)) {
    if (GtkWidget* bar = window_buttons(GTK_WINDOW(window))) {
      find_title_buttons(bar, window, buttons);
    }
    // "maximized" is reported whenever a toplevel window exists, even when window_buttons finds no
    // bar.
    buttons["maximized"] = gtk_window_is_maximized(GTK_WINDOW(window)) != FALSE;
  }
  reply(CommandResult::reply(buttons));
}

struct ScriptInput {
  WebKitWebView* view;
  std::string pending;
};

// A read may end mid-line, so pending keeps the unfinished tail until its newline arrives. EOF or
// a read error removes the watch.
gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto& input = *static_cast<ScriptInput*>(data);
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got <= 0) return G_SOURCE_REMOVE;
  input.pending.append(buffer, static_cast<std::size_t>(got));
  std::size_t end;
  while ((end = input.pending.find('\n')) != std::string::npos) {
    const std::string script = input.pending.substr(0, end);
    input.pending.erase(0, end + 1);
    // Blank lines are skipped, and each script runs with no callback, so its results and errors
    // are ignored.
    if (script.empty()) continue;
    webkit_web_view_evaluate_javascript(input.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

gboolean choose_file(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  // When the variable is unset, the request is cancelled, so no dialog ever opens.
  const char* path = g_getenv("MARROWIND_TEST_CHOSEN_FILE");
  if (path == nullptr) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  const gchar* files[] = {path, nullptr};
  webkit_file_chooser_request_select_files(request, files);
  return TRUE;
}

// The script of MARROWIND_TEST_DOCUMENT_START, at document start in the app's own pages.
void add_document_start_script(WebKitUserContentManager* content) {
  const char* path = g_getenv("MARROWIND_TEST_DOCUMENT_START");
  if (path == nullptr) return;
  gchar* source = nullptr;
  GError* error = nullptr;
  // A named file that cannot be read ends the process with status 2, after printing GLib's message
  // to stderr.
  if (!g_file_get_contents(path, &source, nullptr, &error)) {
    std::fprintf(stderr, "MARROWIND_TEST_DOCUMENT_START: %s\n", error->message);
    std::exit(2);
  }
  // The pattern from own_address("*") is the script's only allow-list entry, so only matching
  // top-frame pages get it.
  const std::string own_pages = shell::own_address("*");
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(source);
}

void add_test_channels(WebKitWebView* view, WebKitUserContentManager* content) {
  the_view = view;
  add_document_start_script(content);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(choose_file), nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                              TRUE);
  // The handler is registered in the default script world (null name), the world where the page's
  // own scripts run.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "report",
                                                                         nullptr);
  // The "::report" detail limits this connection to messages sent to the report handler.
  g_signal_connect(content, "script-message-with-reply-received::report", G_CALLBACK(on_report),
                   nullptr);
  // ScriptInput goes on the heap because the watch outlives this call; it holds the view and the
  // partial line between reads.
  g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_input, new ScriptInput{view, {}});
}

}  // namespace

ShellOptions test_shell_options(const char* application_id, GResource* page) {
  ShellOptions options;
  options.application_id = application_id;
  options.assets = page;
  // These are update settings with the overrides applied, which the header describes as the
  // QUORVANE_UPDATE_* variables.
  options.update_settings = update_settings_with_overrides();
  options.extra_commands["test_emit"] = test_emit;
  options.extra_commands["test_window_buttons"] = test_window_buttons;
  options.on_view = add_test_channels;
  return options;
}

}  // namespace marrowind::testing
