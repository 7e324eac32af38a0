/*
 * Receives the page's messages through a reply-capable handler on the content manager, checks the
 * view's address, reads {cmd, args} JSON and hands it to a shell command of that name or else to
 * dispatch_command. The reply is held in a shared PendingReply that the command's answer callback
 * keeps alive until it replies; events travel the other way as a script evaluated in the view.
 */
#include "desktop/platform/page_bridge.h"

#include <memory>

#include "desktop/base/log.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/platform/bridge_script.h"
#include "desktop/platform/main_thread.h"
#include "desktop/platform/shell_config.h"

namespace marrowind {
namespace {

constexpr const char* kRefusedSentence = "Marrowind answers only its own pages.";
constexpr const char* kMalformedSentence =
    "Marrowind could not read this command: send {\"cmd\": name, \"args\": {...}} as JSON text.";

// One message's answer, kept until the command replies (maybe on another thread).
class PendingReply {
 public:
  // Takes its own references on the reply and the JS context so both outlive the signal handler;
  // they are dropped when the last shared owner goes.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Main thread only.
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The compact JSON the page's script reads: {"ok": value} or {"err": sentence}.
std::string answer_text(const CommandResult& result) {
  nlohmann::ordered_json answer;
  if (result.ok) {
    answer["ok"] = result.value;
  } else {
    answer["err"] = result.error;
  }
  // No indentation, and invalid UTF-8 in a value or error is replaced with U+FFFD rather than
  // throwing.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The origin of an address, for log lines (never its path, query or fragment).
std::string origin_of(const char* uri) {
  if (uri == nullptr) return "no page";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  gchar* text = webkit_security_origin_to_string(origin);
  std::string out = text ? text : "an address without an origin";
  g_free(text);
  webkit_security_origin_unref(origin);
  return out;
}

std::optional<nlohmann::json> read_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  gchar* text = jsc_value_to_string(value);
  // Parsing without exceptions turns bad text into a discarded value, which is not an object, so
  // it ends as nullopt; so does valid JSON like [1] or {"cmd": 3}, whose cmd is not a string.
  auto message = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  const auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (!message.is_object() || cmd == message.end() || !cmd->is_string()) return std::nullopt;
  return message;
}

}  // namespace

PageBridge::PageBridge(const DesktopApp& app, WebKitUserContentManager* manager,
                       ShellCommands extra)
    : app_(app), extra_(std::move(extra)) {
  const std::string own_pages = shell::own_address("*");
  const gchar* allow_list[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge::script_source(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, bridge::kMessageHandler, nullptr);
  const std::string signal =
      std::string("script-message-with-reply-received::") + bridge::kMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
}

void PageBridge::attach(WebKitWebView* view) {
  view_ = view;
  // Clearing view_ here makes handle and deliver_event treat a destroyed view like a foreign page.
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<PageBridge*>(self)->view_ = nullptr;
                   }),
                   this);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<PageBridge*>(self)->handle(value, reply);
  return TRUE;
}

void PageBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The check reads the view's current address when the message arrives; no view, or no loaded
  // address, is refused too.
  const char* address = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (address == nullptr || !shell::is_own_address(address)) {
    log_warn("[bridge] refused a command from a page of {}", origin_of(address));
    webkit_script_message_reply_return_error_message(reply, kRefusedSentence);
    return;
  }
  const auto message = read_message(value);
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, kMalformedSentence);
    return;
  }
  const std::string name = message->at("cmd").get<std::string>();
  const nlohmann::json args = message->value("args", nlohmann::json());

  // Every copy of the answer closure shares this one PendingReply, which lives until the last copy
  // and any queued send are gone.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  CommandReply answer = [pending](CommandResult result) {
    // The JSON text is built on whichever thread replies; only the WebKit call is carried to the
    // main thread.
    run_on_main_thread([pending, text = answer_text(result)] { pending->send(text); });
  };
  if (const auto extra = extra_.find(name); extra != extra_.end()) {
    extra->second(app_, args, std::move(answer));
    return;
  }
  dispatch_command(app_, name, args, std::move(answer));
}

void PageBridge::deliver_event(std::string_view event, const nlohmann::json& payload) {
  const char* address = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (address == nullptr || !shell::is_own_address(address)) return;
  // Both the name and the payload are JSON-encoded into JS literals: for event ready with {} the
  // script is window.F && window.F("ready", {}); with F the deliver function, so nothing runs
  // until the page defines it.
  const auto text = [](const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  const std::string script = std::string("window.") + bridge::kDeliverFunction + " && window." +
                             bridge::kDeliverFunction + "(" + text(std::string(event)) + ", " +
                             text(payload) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace marrowind
