/*
 * Runs a loopback HTTP/1.1 front: an acceptor thread polls the listening socket and hands each
 * connection to a detached thread that reads requests one after another and answers each. Paths
 * under /_fake/ go to the control handler. Other paths are logged, matched against the scripted
 * rules, then answered with a canned reply, the engine's reply fetched through httplib, or an HTML
 * error page. Rules and upstream ports share Impl::mutex, the request log has its own lock, and a
 * set of open descriptors lets the destructor shut connections down and wait for their threads.
 */
#include "tests/fakes/serverfront.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "tests/fakes/request_log.h"

namespace quorvane::testing {

namespace {

using nlohmann::json;

// Caps on a request head and body; read_request drops the connection when either is exceeded.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 8 * 1024 * 1024;
// A stall with no end; client_gone_within clamps it to 1e7 seconds.
constexpr double kForever = std::numeric_limits<double>::infinity();

// Seconds on the steady clock, so arrival and end times in the log compare with each other but are
// not wall-clock times.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Any status not listed gets an empty reason, leaving the status line as "HTTP/1.1 N " unless a
// reason is given elsewhere.
const char* reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

struct Reply {
  int status = 200;
  std::string reason;
  // head_text adds Content-Length from the body size, so these headers must not carry one.
  std::vector<std::pair<std::string, std::string>> headers;  // without Content-Length
  std::string body;
};

// A small HTML error page naming the status in both title and heading.
Reply html_reply(int status, const std::string& title) {
  Reply r;
  r.status = status;
  r.reason = reason_for(status);
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  r.body = "<html><head><title>" + std::to_string(status) + " " + title +
           "</title></head><body><center><h1>" + std::to_string(status) + " " + title +
           "</h1></center><hr><center>serverfront</center></body></html>\n";
  return r;
}

// One scripted behaviour for a path pattern; take_rule picks at most one rule per request.
struct Rule {
  double delay = 0.0;           // seconds before the reply
  std::optional<double> stall;  // seconds after the head, kForever for ever
  std::optional<Reply> reply;   // answered instead of the engine
  int count = -1;               // requests left, -1: every request
};

// A missing status gives 200 and a missing reason the standard phrase; body_text sets an HTML
// type, body a JSON type, and content_type overrides either. With no body and no content_type, no
// Content-Type header is sent.
Reply canned_from_json(const json& j) {
  if (!j.is_object()) throw std::invalid_argument("\"reply\" must be an object");
  Reply r;
  r.status = j.value("status", 200);
  r.reason = j.value("reason", std::string(reason_for(r.status)));
  std::string type;
  if (j.contains("body_text")) {
    r.body = j.at("body_text").get<std::string>();
    type = "text/html; charset=utf-8";
  } else if (j.contains("body")) {
    r.body = j.at("body").dump();
    type = "application/json";
  }
  type = j.value("content_type", type);
  if (!type.empty()) r.headers.emplace_back("Content-Type", type);
  if (j.contains("headers")) {
    const json& extra = j.at("headers");
    if (!extra.is_object()) throw std::invalid_argument("\"headers\" must be an object");
    for (const auto& [name, value] : extra.items())
      r.headers.emplace_back(name, value.get<std::string>());
  }
  return r;
}

Rule rule_from_json(const json& j) {
  if (!j.is_object()) throw std::invalid_argument("a rule must be a JSON object");
  Rule rule;
  if (j.contains("delay")) {
    rule.delay = j.at("delay").get<double>();
    // The negated comparison rejects NaN as well as negative numbers.
    if (!(rule.delay >= 0)) throw std::invalid_argument("\"delay\" must be 0 or more seconds");
  }
  if (j.contains("stall")) {
    const json& s = j.at("stall");
    if (s.is_boolean()) {
      // "stall": false leaves the rule without a stall; true waits until the client goes or the
      // front stops.
      if (s.get<bool>()) rule.stall = kForever;
    } else {
      rule.stall = s.get<double>();
      if (!(*rule.stall >= 0)) throw std::invalid_argument("\"stall\" must be true or seconds");
    }
  }
  if (j.contains("reply")) rule.reply = canned_from_json(j.at("reply"));
  // A count of 0 disables the rule at once; any negative count is never decremented, so it behaves
  // like -1.
  if (j.contains("count")) rule.count = j.at("count").get<int>();
  return rule;
}

// The control endpoint's JSON form of one logged request; headers become an object keyed by
// lower-case name.
json request_json(const FrontRequest& r) {
  return {{"method", r.method},   {"path", r.path},   {"query", r.query},   {"headers", r.headers},
          {"arrived", r.arrived}, {"ended", r.ended}, {"status", r.status}, {"outcome", r.outcome}};
}

// ---- sockets ----

bool send_all(int fd, const std::string& data) {
  // Loops over partial sends and retries on EINTR; MSG_NOSIGNAL makes a closed peer return an
  // error instead of raising SIGPIPE.
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

struct ParsedRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // Case-insensitive lookup of the first header with that name, or "" when absent, so an empty
  // header and a missing one look the same.
  std::string header(const std::string& name) const {
    const std::string wanted = lower(name);
    for (const auto& [k, v] : headers)
      if (lower(k) == wanted) return v;
    return "";
  }
  // HTTP/1.0 stays open only on an explicit keep-alive; other versions stay open unless the client
  // asks to close.
  bool keep_alive() const {
    const std::string connection = lower(header("Connection"));
    if (version == "HTTP/1.0") return connection == "keep-alive";
    return connection != "close";
  }
};

// Always writes HTTP/1.1 whatever the request's version, with Content-Length from the body and a
// Connection header that matches `keep_alive`.
std::string head_text(const Reply& r, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Names, matched case-insensitively, that forward drops both from the request sent on and from the
// engine's reply; head_text writes Content-Length and Connection itself.
bool hop_by_hop(const std::string& name) {
  static const std::set<std::string> kNames = {
      "connection",       "keep-alive", "content-length", "transfer-encoding", "upgrade",
      "proxy-connection", "te",         "host",           "accept-encoding",   "content-encoding"};
  return kNames.count(lower(name)) > 0;
}

}  // namespace

// State shared by the acceptor, every serving thread and the public methods of one front.
struct ServerFront::Impl {
  int listen_fd = -1;
  int port = 0;
  std::thread acceptor;
  // Set once by the destructor; the 100 ms polls in accept_loop and client_gone_within notice it,
  // and shutdown ends reads that are blocked.
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  int live_port = 0;
  int paper_port = 0;
  std::vector<std::pair<std::string, Rule>> rules;  // pattern → rule
  RequestLog<FrontRequest> log;

  std::mutex connections_mutex;
  std::condition_variable connections_done;
  // Descriptors whose serving thread is still running; each thread erases its own and then signals
  // connections_done.
  std::set<int> connections;

  // ---- scripting ----

  void apply_scenario(const std::string& text) {
    // Parses without exceptions so a syntax error becomes the same invalid_argument. Every rule is
    // built into `next` before the lock is taken, so a bad rule leaves the current rules and ports
    // untouched.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
      throw std::invalid_argument("the scenario must be a JSON object");
    std::vector<std::pair<std::string, Rule>> next;
    std::optional<std::pair<int, int>> upstreams;
    try {
      if (doc.contains("rules")) {
        const json& r = doc.at("rules");
        if (!r.is_object()) throw std::invalid_argument("\"rules\" must be an object");
        for (auto it = r.begin(); it != r.end(); ++it)
          next.emplace_back(it.key(), rule_from_json(it.value()));
      }
      if (doc.contains("upstreams")) {
        const json& u = doc.at("upstreams");
        if (!u.is_object()) throw std::invalid_argument("\"upstreams\" must be an object");
        // A missing live or paper key sets that port to 0, so that bot answers 502.
        upstreams = {u.value("live", 0), u.value("paper", 0)};
      }
    } catch (const json::exception& e) {
      // Wrongly typed values, such as a string delay, throw json exceptions; they are rethrown as
      // invalid_argument so callers see one kind of error.
      throw std::invalid_argument(e.what());
    }
    std::lock_guard guard(mutex);
    rules = std::move(next);
    // Without an "upstreams" key, the ports set earlier stay.
    if (upstreams) std::tie(live_port, paper_port) = *upstreams;
  }

  // The most specific rule for `path` (exact, then the longest "prefix*",
  // then "*"), its count taken down by one.
  std::optional<Rule> take_rule(const std::string& path) {
    // Choosing a rule and decrementing its count under one lock keeps two concurrent requests from
    // both taking a rule's last count.
    std::lock_guard guard(mutex);
    Rule* best = nullptr;
    std::size_t best_rank = 0;
    for (auto& [pattern, rule] : rules) {
      if (rule.count == 0) continue;
      std::size_t rank = 0;
      if (pattern == path) {
        rank = std::numeric_limits<std::size_t>::max();
      } else if (!pattern.empty() && pattern.back() == '*' &&
                 path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0) {
        rank = pattern.size();  // "*" alone ranks 1
      }
      if (rank > best_rank) {
        best = &rule;
        best_rank = rank;
      }
    }
    if (!best) return std::nullopt;
    if (best->count > 0) --best->count;
    // Returns a copy, so the caller keeps its delay and reply even when a later scenario replaces
    // the rules.
    return *best;
  }

  RequestLog<FrontRequest>::Id record(const ParsedRequest& req, const std::string& path,
                                      const std::string& query) {
    FrontRequest r;
    r.method = req.method;
    r.path = path;
    r.query = query;
    // Names are lower-cased into a map, so only the last value of a repeated header is kept.
    for (const auto& [k, v] : req.headers) r.headers[lower(k)] = v;
    r.arrived = steady_seconds();
    return log.add(std::move(r));
  }

  // Nothing to do when the log was reset meanwhile.
  void finish(RequestLog<FrontRequest>::Id id, int status, const std::string& outcome) {
    log.amend(id, [&](FrontRequest& r) {
      r.ended = steady_seconds();
      r.status = status;
      r.outcome = outcome;
    });
  }

  // ---- connections ----

  // Waits up to `seconds` (kForever: until the client goes). True when the
  // client closed its connection (or the front is stopping).
  bool client_gone_within(int fd, double seconds) const {
    // The 1e7-second cap keeps kForever from overflowing the clock's duration type.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::min(seconds, 1e7)));
    while (!stopping) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLRDHUP, 0};
      // Polling in slices of at most 100 ms lets a stop end the wait promptly; POLLRDHUP reports
      // the peer shutting its writing side, which POLLIN alone would not tell apart from incoming
      // data.
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
      if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return true;
    }
    // Reached only when stopping, which counts as the client going, so held requests end.
    return true;
  }

  // Reads one request; false when the connection ends or sends garbage.
  bool read_request(int fd, std::string& buffer, ParsedRequest& req) const {
    std::size_t end = std::string::npos;
    char chunk[16384];
    // `buffer` carries bytes after one request into the next call, so pipelined requests are not
    // lost.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // The limit is checked before each read, so a head can pass kMaxHead by up to one chunk
      // before the connection is dropped.
      if (buffer.size() > kMaxHead || stopping) return false;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);

    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.rfind(' ');
    // The request line needs two spaces: "GET /live/status HTTP/1.1" splits into method, target
    // and version. With only one space, rfind finds the same space as find, and the request is
    // refused.
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    req.version = request_line.substr(sp2 + 1);
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line =
          head.substr(start, line_end == std::string::npos ? line_end : line_end - start);
      const auto colon = line.find(':');
      // Header lines without a colon are skipped rather than refused.
      if (colon == std::string::npos) continue;
      req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    if (!req.header("Transfer-Encoding").empty()) return false;  // no client here sends chunks
    const std::string length_text = req.header("Content-Length");
    // std::stoul throws on a non-numeric length; serve_connection catches that and drops the
    // connection.
    const std::size_t length = length_text.empty() ? 0 : std::stoul(length_text);
    if (length > kMaxBody) return false;
    while (buffer.size() < length) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }

  // Control requests are never logged; an unknown /_fake/ path, or a wrong method on a known one,
  // answers a 404 with a JSON body.
  Reply control(const ParsedRequest& req, const std::string& path) {
    Reply r;
    r.headers.emplace_back("Content-Type", "application/json");
    if (req.method == "PUT" && path == "/_fake/scenario") {
      try {
        apply_scenario(req.body);
        r.body = R"({"ok": true})";
      } catch (const std::exception& e) {
        r.status = 400;
        r.body = json{{"error", e.what()}}.dump();
      }
    } else if (req.method == "GET" && path == "/_fake/requests") {
      json list = json::array();
      for (const FrontRequest& entry : log.snapshot()) list.push_back(request_json(entry));
      r.body = json{{"requests", list}}.dump();
    } else if (req.method == "POST" && path == "/_fake/reset") {
      reset_script();
      r.body = R"({"ok": true})";
    } else {
      r.status = 404;
      r.body = R"({"error": "unknown control path"})";
    }
    r.reason = reason_for(r.status);
    return r;
  }

  // The engine's reply to `req` sent on to `engine_path`, or a 502 page.
  std::optional<Reply> forward(const ParsedRequest& req, int engine_port,
                               const std::string& engine_target) const {
    // A port of 0 or less means no engine; answer_bot then answers 502.
    if (engine_port <= 0) return std::nullopt;
    httplib::Client client("127.0.0.1", engine_port);
    // With URL encoding off, the target reaches the engine byte for byte, query included; with
    // keep-alive off, each forwarded request uses a fresh connection.
    client.set_url_encode(false);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(120));
    client.set_keep_alive(false);
    httplib::Request out;
    out.method = req.method;
    out.path = engine_target;
    for (const auto& [k, v] : req.headers)
      if (!hop_by_hop(k)) out.headers.emplace(k, v);
    out.body = req.body;
    auto result = client.send(out);
    // A failed connection or a timeout gives nullopt, which answer_bot turns into a 502 page.
    if (!result) return std::nullopt;
    Reply r;
    r.status = result->status;
    // An empty reason from the engine falls back to the standard phrase for its status.
    r.reason = result->reason.empty() ? reason_for(r.status) : result->reason;
    for (const auto& [k, v] : result->headers)
      if (!hop_by_hop(k)) r.headers.emplace_back(k, v);
    r.body = result->body;
    return r;
  }

  // Answers one request; false when the connection must end.
  bool answer(int fd, const ParsedRequest& req) {
    // Example: "/paper/status?x=1" gives path "/paper/status" and query "x=1"; without a '?',
    // substr(0, npos) keeps the whole target as the path.
    const auto q = req.target.find('?');
    const std::string path = req.target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
    const bool keep = req.keep_alive();

    // The control prefix is checked before anything is recorded, so control traffic never enters
    // the log.
    if (path.rfind("/_fake/", 0) == 0) {
      const Reply r = control(req, path);
      return send_all(fd, head_text(r, keep) + r.body) && keep;
    }
    return answer_bot(fd, req, path, query, keep);
  }

  bool answer_bot(int fd, const ParsedRequest& req, const std::string& path,
                  const std::string& query, bool keep) {
    // Recorded before routing, so 404s for paths outside the bots are logged too.
    const RequestLog<FrontRequest>::Id id = record(req, path, query);
    int engine_port = 0;
    std::string engine_path;
    bool bot = false;
    for (const char* prefix : {"/live", "/paper"}) {
      const std::string p = prefix;
      // Matches the prefix alone or followed by '/', so "/livex" is not a bot path. "/live" maps
      // to engine path "/" and "/live/trades" to "/trades".
      if (path == p || path.rfind(p + "/", 0) == 0) {
        bot = true;
        engine_path = path.size() == p.size() ? "/" : path.substr(p.size());
        std::lock_guard guard(mutex);
        engine_port = p == "/live" ? live_port : paper_port;
      }
    }
    if (!bot) {
      const Reply r = html_reply(404, "Not Found");
      finish(id, r.status, "not found");
      return send_all(fd, head_text(r, keep) + r.body) && keep;
    }

    const std::optional<Rule> rule = take_rule(path);
    // The rule is taken before the delay, so its count is spent even when the client leaves; a
    // client that closes during the delay gets nothing sent.
    if (rule && rule->delay > 0 && client_gone_within(fd, rule->delay)) {
      finish(id, 0, "client closed");
      return false;
    }
    Reply reply;
    std::string outcome;
    // A canned reply takes precedence over forwarding, and the engine is asked only after any
    // delay.
    if (rule && rule->reply) {
      reply = *rule->reply;
      outcome = "canned";
    } else if (auto forwarded =
                   forward(req, engine_port, engine_path + (query.empty() ? "" : "?" + query))) {
      reply = std::move(*forwarded);
      outcome = "forwarded";
    } else {
      reply = html_reply(502, "Bad Gateway");
      outcome = "no engine";
    }
    const std::string head = head_text(reply, keep);
    // The head and the body are sent separately, so a stall can sit between them.
    if (!send_all(fd, head)) {
      finish(id, 0, "client closed");
      return false;
    }
    // When the client closes during a stall, the entry keeps the status already sent in the head.
    if (rule && rule->stall && client_gone_within(fd, *rule->stall)) {
      finish(id, reply.status, "client closed");
      return false;
    }
    if (!send_all(fd, reply.body)) {
      finish(id, reply.status, "client closed");
      return false;
    }
    finish(id, reply.status, outcome);
    return keep;
  }

  // Runs on one detached thread per connection until a read fails, an answer ends the connection
  // or the front stops. It closes fd and only then removes it from `connections`, which the
  // destructor waits on.
  void serve_connection(int fd) {
    std::string buffer;
    while (!stopping) {
      ParsedRequest req;
      try {
        if (!read_request(fd, buffer, req)) break;
      } catch (const std::exception&) {
        break;  // a malformed Content-Length
      }
      if (!answer(fd, req)) break;
    }
    ::close(fd);
    std::lock_guard guard(connections_mutex);
    connections.erase(fd);
    connections_done.notify_all();
  }

  void accept_loop() {
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      // SOCK_CLOEXEC keeps accepted sockets out of child processes; a failed accept is skipped and
      // the loop polls again.
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard guard(connections_mutex);
        // Registered before the thread starts, so the destructor cannot miss a connection whose
        // thread is still running.
        connections.insert(fd);
      }
      // Detached; the destructor waits on the connections set instead of joining.
      std::thread([this, fd] { serve_connection(fd); }).detach();
    }
  }

  // Takes the rules lock, then clears the log, so the log's lock stays the inner one.
  void reset_script() {
    std::lock_guard guard(mutex);
    rules.clear();
    log.clear();
  }
};

ServerFront::ServerFront(int port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listen_fd < 0) throw std::runtime_error("serverfront: cannot create a socket");
  const int on = 1;
  ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname below reads the port actually bound.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listen_fd, SOMAXCONN) != 0) {
    ::close(s.listen_fd);
    throw std::runtime_error("serverfront: cannot bind 127.0.0.1:" + std::to_string(port));
  }
  socklen_t len = sizeof addr;
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);
  // Captures a reference into *impl_, which stays in place because impl_ is never reset while the
  // front exists.
  s.acceptor = std::thread([&s] { s.accept_loop(); });
}

ServerFront::~ServerFront() {
  Impl& s = *impl_;
  // Order matters: stopping and joining the acceptor first means no connection is added later.
  // Then the listener is closed, each open connection is shut down to end blocked reads, and the
  // destructor waits until every serving thread has removed its descriptor.
  s.stopping = true;
  if (s.acceptor.joinable()) s.acceptor.join();
  ::close(s.listen_fd);
  std::unique_lock guard(s.connections_mutex);
  // wait releases connections_mutex while blocked, which lets serving threads erase their
  // descriptors.
  for (const int fd : s.connections) ::shutdown(fd, SHUT_RDWR);
  s.connections_done.wait(guard, [&s] { return s.connections.empty(); });
}

int ServerFront::port() const { return impl_->port; }

std::string ServerFront::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void ServerFront::set_upstreams(int live_port, int paper_port) {
  std::lock_guard guard(impl_->mutex);
  impl_->live_port = live_port;
  impl_->paper_port = paper_port;
}

void ServerFront::set_scenario(const std::string& scenario_json) {
  impl_->apply_scenario(scenario_json);
}

void ServerFront::reset() { impl_->reset_script(); }

std::vector<FrontRequest> ServerFront::requests() const { return impl_->log.snapshot(); }

}  // namespace quorvane::testing
