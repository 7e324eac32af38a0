#include "engine/control/control_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/log.h"
#include "engine/control/route_table.h"

namespace quorvane::control {

// --- the port choice ---------------------------------------------------------------------

PortChoice choose_port(const PortBinder& binder, int requested, bool strict, int tries) {
  if (requested == 0) {
    const std::optional<int> chosen = binder.bind_any();
    if (!chosen) throw std::runtime_error("no free port could be bound for the control interface");
    log_api().info("[API] auto-selected free port {}", *chosen);
    return {*chosen, true};
  }
  if (binder.bind(requested)) return {requested, true};
  if (strict) {
    log_api().warn("[API] port {} is busy — waiting for it (strict port)", requested);
    return {requested, false};
  }
  for (int offset = 1; offset <= tries; ++offset) {
    const int candidate = requested + offset;
    if (candidate > 65535) break;
    if (binder.bind(candidate)) {
      log_api().warn(
          "[API] port {} is already in use (another instance or another app) — using {} instead",
          requested, candidate);
      return {candidate, true};
    }
  }
  log_api().error("[API] ports {}-{} are all in use; trying {} anyway", requested,
                  requested + tries, requested);
  return {requested, false};
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bodies are read before the token is checked; the largest legitimate body
// (a private key) is a few kilobytes.
constexpr std::size_t kMaxBodyBytes = 1 << 20;
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// A request head (and, on a kept-alive connection, the wait for it) must
// arrive within this; a client that drips bytes is let go.
constexpr auto kHeadDeadline = std::chrono::seconds(10);
constexpr auto kBodyDeadline = std::chrono::seconds(30);
constexpr auto kWriteDeadline = std::chrono::seconds(30);
// After a refusal or the last reply, what the client still sends is read
// and dropped this long, so it sees the reply before the connection closes.
constexpr auto kDrainDeadline = std::chrono::seconds(1);
// How long a stop waits for the requests in progress.
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr int kWorkers = 16;  // handlers that may wait on the disk or the network
// Between requests a connection keeps a read buffer of at most this much.
constexpr std::size_t kIdleBufferBytes = 16 * 1024;
// A burst: this many connections open at once. Once it is over (no more than
// kCalmConnections left), the memory its connections freed is handed back to
// the system after kTrimDelay, when the wave of closes has passed.
constexpr int kBurstConnections = 64;
constexpr int kCalmConnections = 8;
constexpr auto kTrimDelay = std::chrono::seconds(1);

// --- listening sockets ---------------------------------------------------------------------

// The IPv4 address to bind: every interface for "0.0.0.0" or an empty host.
std::optional<in_addr> resolve_host(const std::string& host) {
  in_addr address{};
  if (host.empty() || host == "0.0.0.0") {
    address.s_addr = htonl(INADDR_ANY);
    return address;
  }
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return address;
}

// A listening IPv4 socket on the address and port (0: one the system
// chooses), or -1. Address reuse only: a port another socket listens on
// stays refused.
int bind_listener(const std::optional<in_addr>& address, int port) {
  if (!address || port < 0 || port > 65535) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr = *address;
  where.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int local_port(int fd) {
  sockaddr_in where{};
  socklen_t length = sizeof(where);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) return -1;
  return ntohs(where.sin_port);
}

// --- requests ----------------------------------------------------------------------------------

using Request = http::request<http::string_body>;

// The headers the pipeline reads, by their lower-case names.
constexpr std::pair<http::field, const char*> kHeadersRead[] = {
    {http::field::authorization, "authorization"},
    {http::field::origin, "origin"},
    {http::field::access_control_request_method, "access-control-request-method"},
    {http::field::access_control_request_headers, "access-control-request-headers"},
};

// An HTTP/1.1 request names exactly one Host, any request at most one (RFC
// 9112 3.2); a second Authorization would leave open which one is checked.
bool well_formed(const http::request_header<>& head) {
  const std::size_t hosts = head.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && head.version() >= 11)) return false;
  return head.count(http::field::authorization) <= 1;
}

ApiRequest to_api_request(Request& message) {
  ApiRequest request;
  request.method = std::string(message.method_string());
  read_target(message.target(), request);
  for (const auto& [field, name] : kHeadersRead) {
    const auto it = message.find(field);
    if (it != message.end()) request.headers.emplace(name, std::string(it->value()));
  }
  request.body = std::move(message.body());
  return request;
}

// --- the server ------------------------------------------------------------------------------

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// An event loop of the server: its io_context, its acceptor on the listening
// socket, the retry of a failed accept, and the requests in progress on its
// connections (changed by its own thread only).
struct alignas(64) EventLoop {
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  asio::steady_timer retry{context};
  std::atomic<int> in_progress{0};
};

class HttpServer;

// One connection: reads a request, answers it, reads the next, in order.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // `socket` belongs to `loop`, which serves it from start() on.
  Session(HttpServer& server, EventLoop& loop, tcp::socket socket);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }

 private:
  void read_head();
  void on_head(beast::error_code ec);
  void read_body();
  void on_request();
  void write_head(const ApiResponse& reply, std::size_t length);
  void answer(ApiResponse reply);
  void on_written(beast::error_code ec);
  void read_failed(beast::error_code ec);
  http::status head_refusal() const;
  void refuse(http::status status);
  void close_after_reply();
  void drain();

  HttpServer& server_;
  EventLoop& loop_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string head_;  // the reply being written: its head and its body
  std::string body_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool reply_keep_alive_ = false;  // the connection stays open after this reply
  bool counted_ = false;           // the reply being written is of a request in progress
};

// One run of the server: an event loop per processor, each accepting on the
// one listening socket, and the worker pool. A connection is accepted by
// whichever loop is free to take it, so no loop's own work holds up new
// connections, and served by the loops in turn; it stays on its loop, so
// nothing passes between threads from a request to its reply unless its
// handler may wait.
class HttpServer {
 public:
  // `on_listening` runs on the server's thread once its listener is served.
  HttpServer(std::shared_ptr<const Router> router, int listen_fd,
             std::function<void()> on_listening)
      : router_(std::move(router)), on_listening_(std::move(on_listening)) {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      loops_.push_back(std::make_unique<EventLoop>());
      guards_.emplace_back(loops_.back()->context.get_executor());
    }
    pool_ = std::make_unique<asio::io_context>();
    guards_.emplace_back(pool_->get_executor());
    trim_.emplace(loops_.front()->context);
    // Each loop's acceptor holds its own descriptor of the one socket.
    for (auto& loop : loops_) {
      const int fd = &loop == &loops_.front() ? listen_fd : ::fcntl(listen_fd, F_DUPFD_CLOEXEC, 0);
      boost::system::error_code ec;
      if (fd >= 0) loop->acceptor.assign(tcp::v4(), fd, ec);
      if (fd < 0 || ec) {
        // The descriptors already assigned close with their acceptors.
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("listener failed: " +
                                 (fd < 0 ? std::string(std::strerror(errno)) : ec.message()));
      }
    }
  }

  ~HttpServer() {
    tearing_down_ = true;  // connections closed from here on schedule nothing
    // Pending work holds connections whose sockets belong to the loops: the
    // pool's goes first, the loops' after.
    pool_.reset();
    trim_.reset();
    loops_.clear();
  }

  // Serves until stopped; blocks. Returns why it ended, when not asked to.
  std::optional<std::string> run() {
    std::vector<std::thread> threads;
    try {
      // The listener is open from here: connections wait in its queue until
      // the loops take them, so the port may be published at once.
      for (auto& loop : loops_) {
        EventLoop* each = loop.get();
        asio::post(each->context, [this, each] { accept(*each); });
      }
      listening_ = true;
      if (on_listening_) on_listening_();
      for (std::size_t i = 1; i < loops_.size(); ++i) {
        threads.emplace_back([this, i] {
          name_thread("veltrix-api-io");
          run_loop(loops_[i]->context);
        });
      }
      for (int i = 0; i < kWorkers; ++i) {
        threads.emplace_back([this] {
          name_thread("veltrix-api-wk");
          run_loop(*pool_);
        });
      }
      run_loop(loops_.front()->context);
    } catch (const std::exception& e) {
      fail(std::string("threads could not start: ") + e.what());
    }
    listening_ = false;
    end();
    for (auto& thread : threads) thread.join();
    std::lock_guard guard(failure_mutex_);
    return failure_;
  }

  bool listening() const { return listening_; }

  // Stops accepting and ends once the requests in progress are answered.
  // Thread-safe; returns at once.
  void request_stop() {
    asio::post(loops_.front()->context, [this] { begin_stop(); });
  }

  const Router& router() const { return *router_; }
  asio::io_context& pool() { return *pool_; }
  bool stopping() const { return stopping_; }

  // Counted by each connection's life. Thread-safe.
  void connection_opened() {
    if (++connections_ >= kBurstConnections) burst_ = true;
  }
  void connection_closed() {
    if (--connections_ <= kCalmConnections && burst_.exchange(false) && !tearing_down_) {
      asio::post(loops_.front()->context, [this] { return_freed_memory(); });
    }
  }

 private:
  void run_loop(asio::io_context& loop) {
    try {
      loop.run();
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown failure");
    }
  }

  void fail(const std::string& why) {
    {
      std::lock_guard guard(failure_mutex_);
      if (!failure_) failure_ = why;
    }
    end();
  }

  void end() {
    std::lock_guard guard_lock(end_mutex_);
    for (auto& guard : guards_) guard.reset();
    for (auto& loop : loops_) loop->context.stop();
    pool_->stop();
  }

  void accept(EventLoop& loop) {
    loop.acceptor.async_accept([this, &loop](beast::error_code ec, tcp::socket socket) {
      on_accept(loop, ec, std::move(socket));
    });
  }

  void on_accept(EventLoop& loop, beast::error_code ec, tcp::socket socket) {
    if (stopping_ || !loop.acceptor.is_open()) return;
    if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
        ec == asio::error::not_socket) {
      fail("listener failed: " + ec.message());
      return;
    }
    if (ec && ec != asio::error::connection_aborted) {
      // Out of descriptors or memory: try again in a moment.
      loop.retry.expires_after(std::chrono::milliseconds(50));
      loop.retry.async_wait([this, &loop](beast::error_code waited) {
        if (!waited && !stopping_) accept(loop);
      });
      return;
    }
    if (!ec) serve(loop, std::move(socket));
    accept(loop);
  }

  // The loops serve the connections in turn, so each keeps, burst after
  // burst, the same number of sockets' state; a socket accepted by another
  // loop moves to the one serving it.
  void serve(EventLoop& accepting, tcp::socket socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    EventLoop& serving = *loops_[next_loop_.fetch_add(1) % loops_.size()];
    if (&serving != &accepting) {
      const int fd = socket.release(ec);
      if (ec) return;
      socket = tcp::socket(serving.context);
      socket.assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        return;
      }
    }
    std::make_shared<Session>(*this, serving, std::move(socket))->start();
  }

  // glibc keeps what the connections' threads freed in their arenas;
  // malloc_trim hands the free pages back.
  void return_freed_memory() {
    trim_->expires_after(kTrimDelay);
    trim_->async_wait([](beast::error_code ec) {
      if (!ec) ::malloc_trim(0);
    });
  }

  // On the first loop: each loop closes its own acceptor, then the first
  // waits for the requests in progress.
  void begin_stop() {
    if (stopping_) return;
    stopping_ = true;
    for (auto& loop : loops_) {
      EventLoop* each = loop.get();
      asio::post(each->context, [each] {
        beast::error_code ignored;
        each->acceptor.close(ignored);
        each->retry.cancel();
      });
    }
    stop_deadline_ = Clock::now() + kStopGrace;
    wait_for_requests();
  }

  int requests_in_progress() const {
    int total = 0;
    for (const auto& loop : loops_) total += loop->in_progress.load();
    return total;
  }

  void wait_for_requests() {
    if (requests_in_progress() == 0 || Clock::now() >= stop_deadline_) {
      end();
      return;
    }
    EventLoop& first = *loops_.front();
    first.retry.expires_after(std::chrono::milliseconds(10));
    first.retry.async_wait([this](beast::error_code) { wait_for_requests(); });
  }

  std::shared_ptr<const Router> router_;
  std::function<void()> on_listening_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::unique_ptr<asio::io_context> pool_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::optional<asio::steady_timer> trim_;  // the memory return after a burst
  std::atomic<std::size_t> next_loop_{0};
  std::atomic<bool> listening_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> burst_{false};
  bool tearing_down_ = false;
  Clock::time_point stop_deadline_;
  std::mutex end_mutex_;
  std::mutex failure_mutex_;
  std::optional<std::string> failure_;
};

Session::Session(HttpServer& server, EventLoop& loop, tcp::socket socket)
    : server_(server), loop_(loop), stream_(std::move(socket)) {
  server_.connection_opened();
  // Replies are first sent without waiting (answer); reads stay asynchronous.
  beast::error_code ignored;
  stream_.socket().non_blocking(true, ignored);
}

Session::~Session() { server_.connection_closed(); }

void Session::read_head() {
  parser_.emplace();
  parser_->header_limit(kMaxHeadBytes);
  parser_->body_limit(kMaxBodyBytes);
  stream_.expires_after(kHeadDeadline);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
}

void Session::on_head(beast::error_code ec) {
  if (ec) return read_failed(ec);
  const auto& head = parser_->get();
  if (!well_formed(head)) return refuse(http::status::bad_request);
  if (!parser_->is_done() && beast::iequals(head[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(kWriteDeadline);
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code written, std::size_t) {
                        if (written) return self->stream_.close();
                        self->read_body();
                      });
    return;
  }
  read_body();
}

void Session::read_body() {
  // A request that announces no body has none: answered at once.
  if (parser_->is_done()) return on_request();
  stream_.expires_after(kBodyDeadline);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     if (ec) return self->read_failed(ec);
                     self->on_request();
                   });
}

void Session::read_failed(beast::error_code ec) {
  if (ec == http::error::header_limit) return refuse(head_refusal());
  if (ec == http::error::body_limit) return refuse(http::status::payload_too_large);
  const bool malformed =
      ec.category() == http::make_error_code(http::error::bad_method).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message;
  if (malformed) return refuse(http::status::bad_request);
  // Closed, reset, or too slow: nothing to answer.
  stream_.close();
}

// A head over the limit: 414 when its request line alone is longer than
// the limit, else 431. The parser has read the line (and set the target) when
// it arrived whole in one read; otherwise the line is still at the front of
// the buffer, and fits when a line break ends it within the limit.
http::status Session::head_refusal() const {
  if (!parser_->get().target().empty()) return http::status::request_header_fields_too_large;
  const auto unread = buffer_.cdata();
  const std::string_view front(static_cast<const char*>(unread.data()),
                               std::min(unread.size(), kMaxHeadBytes));
  return front.find('\n') != std::string_view::npos ? http::status::request_header_fields_too_large
                                                    : http::status::uri_too_long;
}

void Session::on_request() {
  Request message = parser_->release();
  version_ = message.version();
  keep_alive_ = message.keep_alive();
  head_only_ = message.method() == http::verb::head;
  ApiRequest request = to_api_request(message);
  ++loop_.in_progress;
  counted_ = true;
  if (auto reply = server_.router().answer_at_once(request)) return answer(std::move(*reply));
  asio::post(server_.pool(), [self = shared_from_this(), request = std::move(request)] {
    ApiResponse reply = self->server_.router().handle(request);
    asio::post(self->stream_.get_executor(),
               [self, reply = std::move(reply)]() mutable { self->answer(std::move(reply)); });
  });
}

// The reply's head as the HTTP library would write it: the status line, the
// content type, the route's headers in their order, the connection's fate
// where it differs from the version's default, and the length.
void Session::write_head(const ApiResponse& reply, std::size_t length) {
  std::string& head = head_;
  head.clear();
  head += version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(reply.status);
  head += ' ';
  head += http::obsolete_reason(static_cast<http::status>(reply.status));
  head += "\r\nContent-Type: ";
  head += reply.content_type;
  head += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  if (version_ >= 11 && !reply_keep_alive_) head += "Connection: close\r\n";
  if (version_ < 11 && reply_keep_alive_) head += "Connection: keep-alive\r\n";
  head += "Content-Length: ";
  head += std::to_string(length);
  head += "\r\n\r\n";
}

// Sent at once when the socket takes it all (the usual case for a reply of
// a few kilobytes), so the next request is read in the same turn of the loop;
// the rest, if any, is written when the client reads.
void Session::answer(ApiResponse reply) {
  reply_keep_alive_ = keep_alive_ && !server_.stopping();
  write_head(reply, reply.body.size());
  body_ = head_only_ ? std::string() : std::move(reply.body);
  const std::array<asio::const_buffer, 2> whole{asio::buffer(head_), asio::buffer(body_)};
  beast::error_code ec;
  const std::size_t sent = stream_.socket().write_some(whole, ec);
  if (ec && ec != asio::error::would_block) return on_written(ec);
  if (sent == head_.size() + body_.size()) return on_written({});
  std::size_t skip = sent;
  std::vector<asio::const_buffer> rest;
  for (const auto& part : whole) {
    if (skip >= part.size()) {
      skip -= part.size();
      continue;
    }
    rest.push_back(part + skip);
    skip = 0;
  }
  stream_.expires_after(kWriteDeadline);
  asio::async_write(stream_, rest,
                    [self = shared_from_this()](beast::error_code written, std::size_t) {
                      self->on_written(written);
                    });
}

void Session::on_written(beast::error_code ec) {
  if (counted_) {
    counted_ = false;
    --loop_.in_progress;
  }
  if (ec) return stream_.close();
  head_ = std::string();  // an idle connection keeps no reply
  body_ = std::string();
  if (!reply_keep_alive_) return close_after_reply();
  if (buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
  read_head();
}

// The library's own refusals (malformed request, head or body too large) in
// the {"detail": ...} form; the connection closes after them.
void Session::refuse(http::status status) {
  keep_alive_ = false;
  head_only_ = false;
  version_ = 11;
  ApiResponse reply =
      detail_response(static_cast<int>(status), std::string(http::obsolete_reason(status)));
  reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
  answer(std::move(reply));
}

void Session::close_after_reply() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  buffer_.clear();
  drain();
}

void Session::drain() {
  stream_.expires_after(kDrainDeadline);
  stream_.async_read_some(buffer_.prepare(4096),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->stream_.close();
                            self->drain();
                          });
}

}  // namespace

// --- the relaunch loop -------------------------------------------------------------------------

struct ControlServer::Impl {
  ServerSettings settings;
  std::optional<in_addr> address;  // none: the host does not resolve
  int port = 0;
  int held_fd = -1;  // bound by the constructor, until the first server takes it
  std::shared_ptr<const Router> router;

  mutable std::mutex mutex;
  std::condition_variable wake;  // ends a back-off sleep early on stop
  // A server began to listen, or the relaunch loop ended.
  std::condition_variable listening_changed;
  std::shared_ptr<HttpServer> current;  // the server running or about to run
  bool shutdown_requested = false;
  bool finished = false;
  std::thread thread;

  ~Impl() {
    if (held_fd >= 0) ::close(held_fd);
  }

  void relaunch_loop();
};

void ControlServer::Impl::relaunch_loop() {
  name_thread("veltrix-api");
  int backoff = 2;
  while (true) {
    {
      std::lock_guard guard(mutex);
      if (shutdown_requested) break;
    }
    int fd = std::exchange(held_fd, -1);
    if (fd < 0) fd = bind_listener(address, port);
    if (fd < 0) {
      log_api().error(
          "[API] could not start (SystemExit: 1) — :{} likely still held by another "
          "instance",
          port);
    } else {
      std::optional<std::string> failure;
      try {
        auto server = std::make_shared<HttpServer>(router, fd, [this] {
          // Under the mutex, so a waiter between its test and its wait sees it.
          { std::lock_guard guard(mutex); }
          listening_changed.notify_all();
        });
        bool asked_to_stop = false;
        {
          std::lock_guard guard(mutex);
          asked_to_stop = shutdown_requested;
          if (!asked_to_stop) current = server;
        }
        if (asked_to_stop) break;
        failure = server->run();
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown failure";
      }
      if (failure) log_api().error("[API] server crashed: {}", *failure);
    }

    std::unique_lock lock(mutex);
    current.reset();
    if (shutdown_requested) break;
    log_api().error("[API] server thread exited — relaunching on :{} in {}s", port, backoff);
    wake.wait_for(lock, std::chrono::seconds(backoff), [this] { return shutdown_requested; });
    backoff = std::min(backoff * 2, 30);
  }
  log_api().info("[API] supervisor stopped (shutdown requested).");
  {
    std::lock_guard guard(mutex);
    current.reset();
    finished = true;
  }
  listening_changed.notify_all();
}

ControlServer::ControlServer(ServerSettings settings) : impl_(std::make_unique<Impl>()) {
  if (settings.port < 0 || settings.port > 65535) {
    throw std::invalid_argument("control interface port " + std::to_string(settings.port) +
                                " is out of range (0 to 65535)");
  }
  impl_->settings = std::move(settings);
  impl_->address = resolve_host(impl_->settings.host);

  int fd = -1;
  const auto& address = impl_->address;
  PortBinder binder{
      [&](int port) {
        fd = bind_listener(address, port);
        return fd >= 0;
      },
      [&]() -> std::optional<int> {
        fd = bind_listener(address, 0);
        if (fd < 0) return std::nullopt;
        return local_port(fd);
      },
  };
  const PortChoice choice = choose_port(binder, impl_->settings.port, impl_->settings.strict_port);
  impl_->port = choice.port;
  if (choice.bound) {
    impl_->held_fd = fd;
    impl_->port = local_port(fd);  // the number published is the one bound
  }
}

void ControlServer::start(std::shared_ptr<const Router> router) {
  if (impl_->thread.joinable()) return;
  impl_->router = std::move(router);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl] { impl->relaunch_loop(); });
}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::wait_listening(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  const auto listening = [this] { return impl_->current && impl_->current->listening(); };
  impl_->listening_changed.wait_for(lock, limit, [&] { return listening() || impl_->finished; });
  return listening();
}

int ControlServer::port() const { return impl_->port; }

void ControlServer::stop() {
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard guard(impl_->mutex);
    impl_->shutdown_requested = true;
    impl_->wake.notify_all();
    if (impl_->current) impl_->current->request_stop();
  }
  impl_->thread.join();
}

}  // namespace quorvane::control
