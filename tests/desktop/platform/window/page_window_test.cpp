// The bridge as the page sees it, in the test shell's window: the same
// replies and rejections as the headless driver, both invoke forms, calls
// served in order while start_engine waits, events, and the page services
// the web UI uses (fetch to a loopback engine, the clipboard, a chosen file,
// local storage across a relaunch). A page of another origin gets no bridge and its
// messages are refused.
#include <httplib.h>

#include "tests/desktop/platform/window/window_test_fixture.h"

namespace marrowind::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Written to the user's api_token file before each launch; get_endpoints must report it, and it
// must never appear on the shell's standard error.
constexpr const char* kToken = "window-test-token-5f2c";

// A page of another origin, reporting what it finds and what its
// hand-posted command got.
constexpr const char* kForeignPage = R"(<!doctype html><html><body><script>
const report = (v) => window.webkit.messageHandlers.report.postMessage(JSON.stringify(v));
const found = { bridge: typeof window.marrowind, deliver: typeof window.__marrowindDeliver };
const handler = window.webkit.messageHandlers.marrowind;
(handler ? handler.postMessage(JSON.stringify({ cmd: 'get_endpoints', args: {} }))
         : Promise.reject(new Error('no message handler')))
  .then((answer) => report({ case: 'foreign', ok: { ...found, answered: answer } }),
        (error) => report({ case: 'foreign', ok: { ...found, refused: String(error && error.message || error) } }));
</script></body></html>)";

// A loopback stand-in for an engine's control interface (it allows every
// origin, as the engine does) and the host of the page of another origin.
class LoopbackServer {
 public:
  LoopbackServer() {
    // Adds Access-Control-Allow-Origin to every response and returns Unhandled so that routing
    // still reaches the handlers below.
    server_.set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", "*");
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Answers any CORS preflight with 204 and permissive headers, so a cross-origin fetch that
    // carries an Authorization header is allowed through.
    server_.Options(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Headers", "*");
      res.set_header("Access-Control-Allow-Methods", "GET, OPTIONS");
      res.status = 204;
    });
    // Echoes the Authorization and Origin headers as received, so the fetch test can check what
    // the page actually sent.
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(json({{"authorization", req.get_header_value("Authorization")},
                            {"origin", req.get_header_value("Origin")}})
                          .dump(),
                      "application/json");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // The two-second delay gives the page time to abort the request before any answer arrives.
      std::this_thread::sleep_for(2s);
      res.set_content("{}", "application/json");
    });
    server_.Get("/foreign.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kForeignPage, "text/html");
    });
    // Idle keep-alive connections are held for at most one second.
    server_.set_keep_alive_timeout(1);
    // Binds an ephemeral loopback port before the listening thread starts, so port_ is already
    // known when url() is called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Returns only once the server is running; the result of eventually is not checked.
    eventually([this] { return server_.is_running(); });
  }
  ~LoopbackServer() {
    // stop() must come before join(), since listen_after_bind blocks its thread until the server
    // stops.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class PageWindow : public WindowTest {
 protected:
  void SetUp() override {
    // The token is written with a trailing newline before any shell is launched.
    fs::create_directories(sandbox_.user_dir());
    std::ofstream(sandbox_.user_dir() / "api_token") << kToken << "\n";
  }

  // The window and the driver fetch from outside (an update check) through one refusing proxy,
  // so both give the same answer and nothing leaves the machine.
  std::map<std::string, std::string> through_proxy() const {
    // no_proxy leaves loopback direct, so the engines and LoopbackServer are reached without the
    // proxy and only outside requests go to it.
    return {{"https_proxy", proxy_.url()}, {"no_proxy", "127.0.0.1,localhost"}};
  }

  // The test shell, once its page has loaded.
  WindowProcess& open_page() {
    auto& shell = launch(test_shell_binary(), through_proxy());
    const auto loaded = shell.wait_case("loaded", 0, 60s);
    // Throws instead of asserting because a reference must be returned; GoogleTest reports the
    // uncaught exception as a failure of the test.
    if (!loaded) throw std::runtime_error("the test page did not load: " + shell.err_text());
    return shell;
  }

  // Waits for the start-up task's simulation engine to publish its port.
  void wait_for_simulation_port(WindowProcess& shell) {
    ASSERT_TRUE(eventually([&] {
      const json reply =
          shell.run_case("call", {{"cmd", "get_endpoints"}, {"args", json::object()}});
      // Polls get_endpoints until the sim entry holds a numeric port.
      return reply["ok"]["sim"]["port"].is_number();
    }));
  }

  // The driver's answer to one command in the same sandbox, as raw text:
  // {"ok": <compact JSON>} or {"err": sentence}.
  json driver_answer(const std::string& cmd, const json& args) {
    // The driver is started once per test, on first use, with the same proxy environment as the
    // shell, and is reused by later calls.
    if (!driver_) {
      DriverOptions options = sandbox_.driver_options(false);
      for (const auto& [name, value] : through_proxy()) options.env[name] = value;
      driver_ = std::make_unique<DriverProcess>(options);
    }
    const long id = driver_->next_id();
    driver_->send_line(json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump());
    driver_->wait_reply(id);
    for (const auto& line : driver_->stdout_lines()) {
      // ordered_json keeps member order, so dump() reproduces the driver's text exactly and the
      // comparison at the call site also checks member order.
      const auto message = nlohmann::ordered_json::parse(line, nullptr, false);
      if (!message.is_object() || message.value("id", -1L) != id) continue;
      if (message.contains("err")) return {{"err", message["err"]}};
      return {{"ok", message["ok"].dump()}};
    }
    // null when no line carries the request's id.
    return nullptr;
  }

  RefusingProxy proxy_;
  std::unique_ptr<DriverProcess> driver_;
};

TEST_F(PageWindow, TheBridgeIsDefinedOnTheAppsOwnSecureOrigin) {
  auto& shell = open_page();
  const json probe = shell.run_case("probe");
  EXPECT_EQ(probe["bridge"], "object");
  // All three invoke shapes must be functions, and sameInvoke must be true.
  EXPECT_EQ(probe["invokeShapes"], json::array({"function", "function", "function"}));
  EXPECT_EQ(probe["sameInvoke"], true);
  EXPECT_EQ(probe["origin"], "app://marrowind");
  EXPECT_EQ(probe["secure"], true);
  EXPECT_EQ(probe["charset"], "UTF-8");
  EXPECT_EQ(probe["text"], "Getting your bot ready…");
  EXPECT_EQ(probe["styled"], "fixed");
}

TEST_F(PageWindow, BuiltInFilesAreServedByPathWithTheirTypes) {
  auto& shell = open_page();
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  // Paths are normalised as asset_path_for does ("./js/../style.css" names style.css); an unknown
  // file or a folder gets 404 as plain text.
  const std::vector<Case> cases = {
      {"index.html", 200, "text/html; charset=utf-8"},
      {"/", 200, "text/html; charset=utf-8"},
      {"js/test_page.js", 200, "text/javascript; charset=utf-8"},
      {"./js/../style.css", 200, "text/css; charset=utf-8"},
      {"missing.txt", 404, "text/plain; charset=utf-8"},
      {"js/", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const json file = shell.run_case("ownFile", {{"path", c.path}});
    EXPECT_EQ(file["status"], c.status) << c.path;
    EXPECT_EQ(file["type"], c.type) << c.path;
  }
  const json page = shell.run_case("ownFile", {{"path", "/"}});
  EXPECT_NE(page["body"].get<std::string>().find("window test page"), std::string::npos);
}

TEST_F(PageWindow, RepliesAndRejectionsAreTheDriversForBothInvokeForms) {
  auto& shell = open_page();
  wait_for_simulation_port(shell);
  // The sim engine is stopped first so that every answer below, and the final endpoints check, is
  // given with no engine running.
  ASSERT_EQ(shell.run_case("call", {{"cmd", "stop_engine"}, {"args", {{"mode", "sim"}}}}),
            json({{"ok", nullptr}, {"text", "null"}}));

  struct Case {
    std::string cmd;
    json args;
    std::string rejection;  // "" when the call is answered
  };
  const std::vector<Case> cases = {
      {"get_endpoints", json::object(), ""},
      {"server_info", json::object(), ""},
      {"start_engine", {{"mode", "Live"}}, "unknown mode"},
      {"stop_engine", {{"mode", ""}}, "unknown mode"},
      {"start_engine", json::object(), ""},  // the driver's invalid-arguments sentence
      {"no_such_command", json::object(), "Command no_such_command not found"},
      // Answered from the command pool, off the main thread.
      {"server_install", {{"host", "root@203.0.113.7"}, {"bring", false}}, ""},
      {"check_update", json::object(), ""},
  };
  for (const auto& c : cases) {
    const json expected = driver_answer(c.cmd, c.args);
    // Each command is asked of the driver once and of the page through both invoke forms, and each
    // answer is compared with the driver's.
    for (const std::string form : {"core", "top"}) {
      const json got = shell.run_case("call", {{"cmd", c.cmd}, {"args", c.args}, {"form", form}});
      const std::string label = c.cmd + " " + c.args.dump() + " via " + form;
      if (expected.contains("ok")) {
        EXPECT_EQ(got.value("text", ""), expected["ok"]) << label;  // member order included
        continue;
      }
      // A rejection must reach the page as a plain string, not an Error object.
      EXPECT_EQ(got["type"], "string") << label;
      EXPECT_EQ(got["isError"], false) << label;
      EXPECT_EQ(got["err"], expected["err"]) << label;
      // An empty rejection means only the driver's own sentence is compared, as for start_engine
      // with no mode.
      if (!c.rejection.empty()) {
        EXPECT_EQ(got["err"], c.rejection) << label;
      }
    }
  }
  const json endpoints = shell.run_case("call", {{"cmd", "get_endpoints"}})["ok"];
  EXPECT_EQ(endpoints["token"], kToken);
  // None of the cases above started the sim engine, so it is still reported stopped.
  EXPECT_EQ(endpoints["sim"], json({{"running", false}, {"port", nullptr}, {"url", nullptr}}));
}

TEST_F(PageWindow, CallsMadeWhileStartEngineWaitsAreAnsweredAfterItInOrder) {
  // The fake publishes its port only after 1.5 seconds, so get_endpoints and server_info are
  // issued while start_engine is still waiting.
  sandbox_.script({{"sim", {{"publish_after_ms", 1500}}}});
  auto& shell = open_page();
  wait_for_simulation_port(shell);
  shell.run_case("call", {{"cmd", "stop_engine"}, {"args", {{"mode", "sim"}}}});

  const json settled = shell.run_case(
      "sequence", {{"calls", json::array({{{"cmd", "start_engine"}, {"args", {{"mode", "sim"}}}},
                                          {{"cmd", "get_endpoints"}, {"args", json::object()}},
                                          {{"cmd", "server_info"}, {"args", json::object()}}})}});
  ASSERT_EQ(settled.size(), 3u) << settled.dump();
  EXPECT_EQ(settled[0]["cmd"], "start_engine");
  EXPECT_EQ(settled[1]["cmd"], "get_endpoints");
  EXPECT_EQ(settled[2]["cmd"], "server_info");
  ASSERT_TRUE(settled[0]["ok"].is_number()) << settled.dump();
  EXPECT_EQ(settled[1]["ok"]["sim"]["running"], true);
  // get_endpoints reports the port start_engine returned, which shows it was answered after
  // start_engine had finished.
  EXPECT_EQ(settled[1]["ok"]["sim"]["port"], settled[0]["ok"]);
}

TEST_F(PageWindow, EventsArriveWithTheirPayloadsAndStopWithTheSubscription) {
  auto& shell = open_page();
  const json heard = shell.run_case(
      "events", {{"event", "update://progress"}, {"payloads", json::array({0, 50, nullptr})}});
  // Exactly three payloads, including null; nothing further may arrive once the subscription is
  // dropped.
  ASSERT_EQ(heard.size(), 3u) << heard.dump();  // nothing after unsubscribing
  const json payloads = {0, 50, nullptr};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(heard[i]["event"], "update://progress");
    EXPECT_EQ(heard[i]["payload"], payloads[i]);
  }
}

TEST_F(PageWindow, FetchReachesALoopbackEngineWithTheTokenAndCanBeAborted) {
  LoopbackServer server;
  auto& shell = open_page();
  const json answer = shell.run_case("fetch", {{"url", server.url("/echo")}, {"token", kToken}});
  EXPECT_EQ(answer["status"], 200);
  EXPECT_EQ(answer["body"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(answer["body"]["origin"], "app://marrowind");
  // Fetching /slow and aborting it must reject with an AbortError.
  EXPECT_EQ(shell.run_case("fetchAborted", {{"url", server.url("/slow")}}), "AbortError");
}

TEST_F(PageWindow, ACopyFromAClickReachesTheXClipboard) {
  auto& shell = open_page();
  const std::string text = "copied from the window: ok ✓";
  shell.run_case("armCopy", {{"text", text}});
  const std::string window = the_window();
  ASSERT_FALSE(window.empty());
  // The click is repeated until the page records a copy; the text is then read back from the X
  // CLIPBOARD selection.
  ASSERT_TRUE(act_until([&] { click_in_window(window, 200, 150); },  // on the copy button
                        [&] { return shell.case_count("copied") > 0; }));
  const auto copied = shell.wait_case("copied", 0, 30s);
  ASSERT_TRUE(copied);
  ASSERT_EQ((*copied)["ok"], text) << copied->dump();
  EXPECT_EQ(clipboard_text(), text);
}

TEST_F(PageWindow, AChosenFileCanBeRead) {
  const fs::path file = sandbox_.root() / "chosen settings.json";
  std::ofstream(file) << R"({"preset": "steady"})";
  // The chosen file is passed to the shell through MARROWIND_TEST_CHOSEN_FILE.
  auto& shell = launch(test_shell_binary(), {{"MARROWIND_TEST_CHOSEN_FILE", file.string()}});
  ASSERT_TRUE(shell.wait_case("loaded", 0, 60s));
  const std::string window = the_window();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(act_until([&] { click_in_window(window, 200, 420); },  // on the file input
                        [&] { return shell.case_count("chosen") > 0; }));
  const auto chosen = shell.wait_case("chosen", 0, 30s);
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["ok"],
            json({{"name", "chosen settings.json"}, {"text", R"({"preset": "steady"})"}}))
      << chosen->dump();
}

TEST_F(PageWindow, AStoredValueSurvivesARelaunch) {
  {
    auto& shell = open_page();
    EXPECT_EQ(shell.run_case("storeSet", {{"key", "mw.windowTest"}, {"value", "kept"}}), "kept");
    shell.signal(SIGTERM);
    ASSERT_EQ(shell.wait_exit(), 0) << shell.err_text();
  }
  auto& again = open_page();
  EXPECT_EQ(again.run_case("storeGet", {{"key", "mw.windowTest"}}), "kept");
  // Website data and cache live under the test application's id in the sandbox's HOME.
  EXPECT_TRUE(fs::exists(sandbox_.home() / ".local/share/com.quorvane.desktop.test"));
  EXPECT_TRUE(fs::exists(sandbox_.home() / ".cache/com.quorvane.desktop.test"));
}

TEST_F(PageWindow, APageOfAnotherOriginGetsNoBridgeAndItsMessagesAreRefused) {
  LoopbackServer server;
  auto& shell = open_page();
  // The shell navigates itself to the loopback server's page, leaving the app's own origin.
  shell.run_case("goto", {{"url", server.url("/foreign.html")}});
  const auto foreign = shell.wait_case("foreign", 0, 30s);
  ASSERT_TRUE(foreign) << shell.err_text();
  const json found = (*foreign)["ok"];
  EXPECT_EQ(found["bridge"], "undefined");
  EXPECT_EQ(found["deliver"], "undefined");
  EXPECT_FALSE(found.contains("answered")) << found.dump();
  EXPECT_NE(found.value("refused", "").find("Marrowind answers only its own pages"),
            std::string::npos)
      << found.dump();
  // The refusal is logged with the foreign origin, but the token must not appear on standard
  // error.
  EXPECT_NE(shell.err_text().find("refused a command from a page of http://127.0.0.1:"),
            std::string::npos)
      << shell.err_text();
  EXPECT_EQ(shell.err_text().find(kToken), std::string::npos);
}

}  // namespace
}  // namespace marrowind::testing
