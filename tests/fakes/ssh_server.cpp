#include "tests/fakes/ssh_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "engine/base/os/child_run.h"
#include "tests/fakes/ssh_server_standins.h"

namespace quorvane::testing {

namespace fs = std::filesystem;

namespace {

// Absolute paths: unavailable_reason checks that each is executable, and the launch script and the
// unshare argv use them without any PATH search.
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kGateProgram = "ssh-server-gate";
// The line the gate prints once it accepts connections.
constexpr const char* kServing = "ssh-server-gate: serving\n";

// The mount points covered by harness folders of the same name.
const std::vector<std::string> kBoundFolders = {"etc", "home", "opt", "root", "run", "tmp"};

// A missing or unreadable file gives "", which callers rely on for files not written yet, such as
// authorized_keys or the unit environment.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates and rewrites the file, then applies the mode with chmod, so the mode holds even for a
// file that existed with other bits.
void write_text(const fs::path& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("ssh_server: cannot write " + path.string());
  ::chmod(path.c_str(), mode);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// argv as exec takes it; built before fork, since the child of a threaded process may
// not allocate.
std::vector<char*> argument_vector(const std::vector<std::string>& argv) {
  // The pointers borrow from argv's strings, so argv must outlive the returned vector.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// Runs a program to its end with its output appended to `log`; throws when it fails.
void run_logged(const std::vector<std::string>& argv, const fs::path& log) {
  // Append mode lets several runs collect in one log. A failed open ends in the same throw as a
  // failed run.
  const os::UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  os::ChildRun run;
  run.argv = argv;
  run.out = os::ChildStream::file(out.get());
  run.err = os::ChildStream::file(out.get());
  if (!out || !os::run_child(run).succeeded())
    throw std::runtime_error("ssh_server: " + argv[0] + " failed: " + read_text(log));
}

// The machine's /etc without what holds secrets (password hashes, host keys, TLS keys).
bool is_secret(const fs::path& relative) {
  // Paths are relative to /etc with forward slashes. "ssh/ssh_host_ed25519_key" and
  // "ssl/private/a.pem" match by prefix, while the folder "ssl/private" itself is still created,
  // only left empty.
  const std::string text = relative.generic_string();
  static const std::set<std::string> files = {"shadow", "shadow-", "gshadow", "gshadow-",
                                              "security/opasswd"};
  return files.count(text) > 0 || text.rfind("ssh/ssh_host_", 0) == 0 ||
         text.rfind("ssl/private/", 0) == 0;
}

void copy_etc(const fs::path& target) {
  fs::create_directories(target);
  // The iterator yields a folder before its contents, so create_directory always finds the parent
  // already made.
  for (auto it = fs::recursive_directory_iterator("/etc", fs::directory_options::none);
       it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative("/etc");
    const fs::path to = target / relative;
    struct stat status {};
    // lstat rather than stat, so links are copied as links and never followed. Unreadable entries
    // are skipped.
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    if (is_secret(relative)) continue;
    // Folders and regular files keep the source's permission bits, and every copied entry keeps
    // its owner (lchown, so a link's own owner). Sockets, FIFOs and devices are skipped.
    if (S_ISDIR(status.st_mode)) {
      fs::create_directory(to);
      ::chmod(to.c_str(), status.st_mode & 07777);
    } else if (S_ISLNK(status.st_mode)) {
      fs::copy_symlink(it->path(), to);
    } else if (S_ISREG(status.st_mode)) {
      fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing);
      ::chmod(to.c_str(), status.st_mode & 07777);
    } else {
      continue;
    }
    ::lchown(to.c_str(), status.st_uid, status.st_gid);
  }
}

// passwd or group entries by name, in file order.
std::vector<std::vector<std::string>> entries(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& line : lines_of(read_text(file))) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ':')) fields.push_back(field);
    // getline drops an empty last field, so "x:y:" would give two fields; appending "" keeps
    // three, so write_entries writes the line back unchanged.
    if (line.back() == ':') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

void write_entries(const fs::path& file, const std::vector<std::vector<std::string>>& rows,
                   mode_t mode) {
  std::string text;
  for (const auto& fields : rows) {
    // Joins the fields with ':' and no trailing separator, the inverse of entries.
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? ":" : "") + fields[i];
    text += "\n";
  }
  write_text(file, text, mode);
}

// The first number from 1000 not used in column 2 of the rows.
unsigned free_id(const std::vector<std::vector<std::string>>& rows) {
  std::set<unsigned> used;
  for (const auto& r : rows)
    if (r.size() > 2) used.insert(static_cast<unsigned>(std::strtoul(r[2].c_str(), nullptr, 10)));
  unsigned id = 1000;
  while (used.count(id)) ++id;
  return id;
}

// The user "marrowind" added to (or removed from) the copied user files; shadow files
// are written anew with no password for anyone, so nothing secret leaves /etc.
void set_users(const fs::path& etc, bool with_marrowind, const fs::path& home) {
  auto passwd = entries(etc / "passwd");
  auto group = entries(etc / "group");
  const auto named = [](const std::string& name) {
    return [name](const std::vector<std::string>& r) { return !r.empty() && r[0] == name; };
  };
  // Any earlier entry is removed first, so rebuilding a kept harness never doubles it, and without
  // the option it is gone.
  passwd.erase(std::remove_if(passwd.begin(), passwd.end(), named("marrowind")), passwd.end());
  group.erase(std::remove_if(group.begin(), group.end(), named("marrowind")), group.end());
  if (with_marrowind) {
    // Takes the larger of the two free ids, so the uid and the group id are one number that
    // collides with neither file.
    const unsigned uid = std::max(free_id(passwd), free_id(group));
    passwd.push_back({"marrowind", "x", std::to_string(uid), std::to_string(uid), "",
                      "/home/marrowind", "/bin/bash"});
    group.push_back({"marrowind", "x", std::to_string(uid), ""});
    const fs::path user_home = home / "marrowind";
    fs::create_directories(user_home);
    ::chown(user_home.c_str(), uid, uid);
    ::chmod(user_home.c_str(), 0750);
  }
  write_entries(etc / "passwd", passwd, 0644);
  write_entries(etc / "group", group, 0644);
  // Every account, including the added one, gets "*" instead of a password hash, so no one can
  // sign in by password; the other columns are the same for all rows.
  std::vector<std::vector<std::string>> shadow, gshadow;
  for (const auto& r : passwd)
    shadow.push_back({r[0], "*", "19000", "0", "99999", "7", "", "", ""});
  for (const auto& r : group) gshadow.push_back({r[0], "*", "", ""});
  write_entries(etc / "shadow", shadow, 0640);
  write_entries(etc / "gshadow", gshadow, 0640);
}

// A socket listening on 127.0.0.1 at `port` (0: one the system chooses), close-on-exec.
int listen_on_loopback(int port) {
  // Close-on-exec keeps the socket out of programs this process runs, except the launch child,
  // which duplicates it onto descriptor 3.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error("ssh_server: no socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // errno is saved before close, which may change it.
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("ssh_server: cannot listen on 127.0.0.1:" + std::to_string(port) +
                             ": " + why);
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  // Gives 0 when the address cannot be read. After binding port 0, this reads back the port the
  // system picked.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return 0;
  return ntohs(addr.sin_port);
}

// Where the test programs live: build/<preset>/tests.
fs::path program_dir() {
  std::error_code ec;
  // Falls back to the working folder when the link cannot be read.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

std::string unit_file_name(const std::string& unit) {
  // "app" becomes "app.service", while "app.timer" stays as given.
  return unit.find('.') == std::string::npos ? unit + ".service" : unit;
}

pid_t first_child(pid_t parent) {
  // The kernel lists a thread's children as space-separated pids, and strtol takes the first. An
  // empty or missing file gives 0, which callers treat as "not known yet".
  const std::string children = read_text("/proc/" + std::to_string(parent) + "/task/" +
                                         std::to_string(parent) + "/children");
  return static_cast<pid_t>(std::strtol(children.c_str(), nullptr, 10));
}

}  // namespace

// Checks each need in order and returns the first one missing; "" means the server can start.
std::string SshServer::unavailable_reason() {
  if (::geteuid() != 0)
    return "the test ssh server needs root (it runs sshd in private mount, PID and network "
           "namespaces)";
  if (::access(kSshd, X_OK) != 0) return "the test ssh server needs sshd (openssh-server)";
  if (::access(kUnshare, X_OK) != 0 || ::access(kNsenter, X_OK) != 0)
    return "the test ssh server needs unshare and nsenter (util-linux)";
  if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0)
    return "the test ssh server needs ip (iproute2) for its own network";
  if (::access((program_dir() / kGateProgram).c_str(), X_OK) != 0)
    return std::string("the test ssh server needs ") + kGateProgram + " beside the test programs";
  return "";
}

SshServer::SshServer(SshServerOptions options) : options_(std::move(options)) {
  if (const std::string why = unavailable_reason(); !why.empty()) throw std::runtime_error(why);
  // Without a given harness, a fresh folder is made under the program folder and removed at the
  // end unless keep_harness is set. A given harness is kept, and its earlier contents stay.
  if (options_.harness.empty()) {
    const fs::path base = program_dir() / "ssh_server";
    fs::create_directories(base);
    std::string pattern = (base / "server-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("ssh_server: cannot make a harness in " + base.string());
    harness_ = pattern;
    remove_harness_ = !options_.keep_harness;
  } else {
    harness_ = fs::absolute(options_.harness);
    fs::create_directories(harness_);
  }
  ::chmod(harness_.c_str(), 0755);
  std::string failure;
  int listener = -1;
  try {
    build_harness();
    // The port is taken here, on this machine's loopback, and stays the server's: the
    // socket goes into the namespace, where the gate serves it.
    listener = listen_on_loopback(options_.port);
    // Reading the port back from the socket means port 0 still yields the real port that address
    // reports.
    port_ = port_of(listener);
    // The child keeps its own copy of the listener as descriptor 3, so this process closes its
    // copy right after.
    launch(listener);
    ::close(std::exchange(listener, -1));
    // Success returns with the server running. Every other path stops what was started, removes a
    // temporary harness and throws with the collected logs.
    if (wait_until_serving(failure)) return;
    stop();
  } catch (const std::exception& e) {
    if (listener >= 0) ::close(listener);
    stop();
    failure = e.what();
  }
  if (remove_harness_) {
    std::error_code ignored;
    fs::remove_all(harness_, ignored);
  }
  throw std::runtime_error("ssh_server: sshd did not start:\n" + failure);
}

SshServer::~SshServer() {
  // Same cleanup as a failed construction; stop does nothing if the server has already ended.
  stop();
  if (remove_harness_) {
    std::error_code ignored;
    fs::remove_all(harness_, ignored);
  }
}

fs::path SshServer::fake_dir() const { return outside_path(kSshServerFakeDir); }

fs::path SshServer::outside_path(const std::string& inside_path) const {
  // For example, "/etc/ssh/../hosts" normalizes to "/etc/hosts" and maps to harness/etc/hosts,
  // while "/var/log" throws because var is not bound.
  const fs::path inside = fs::path(inside_path).lexically_normal();
  const fs::path relative = inside.relative_path();
  const std::string top = relative.empty() ? "" : relative.begin()->string();
  if (std::find(kBoundFolders.begin(), kBoundFolders.end(), top) == kBoundFolders.end())
    throw std::invalid_argument("ssh_server: " + inside_path +
                                " is not in a folder of the harness (" +
                                "/etc, /home, /opt, "
                                "/root, /run, /tmp)");
  return harness_ / relative;
}

std::string SshServer::address(const std::string& user) const {
  return user + "@127.0.0.1:" + std::to_string(port_);
}

void SshServer::build_harness() {
  // Gives root's home mode 0700 and tmp mode 01777 (world-writable with the sticky bit).
  for (const auto& folder : kBoundFolders) fs::create_directories(harness_ / folder);
  ::chmod((harness_ / "root").c_str(), 0700);
  ::chmod((harness_ / "tmp").c_str(), 01777);
  fs::create_directories(harness_ / "run" / "sshd");
  ::chmod((harness_ / "run" / "sshd").c_str(), 0755);

  const fs::path etc = harness_ / "etc";
  // /etc is copied only on the first build; a reused harness keeps its edited copy, while the
  // users are reset every time.
  if (!fs::exists(etc / "passwd")) copy_etc(etc);
  set_users(etc, options_.with_marrowind_user, harness_ / "home");
  fs::create_directories(etc / "systemd" / "system");

  // fake_dir goes through outside_path, so kSshServerFakeDir must lie in a bound folder or
  // construction throws.
  const fs::path fake = fake_dir();
  fs::create_directories(fake / "bin");
  fs::create_directories(outside_path(kSshServerStateDir));
  ::chmod(fake.c_str(), 0755);
  write_text(fake / "bin" / "systemctl", kSystemctlStandin, 0755);
  write_text(fake / "bin" / "journalctl", kJournalctlStandin, 0755);
  write_text(fake / "bin" / "apt-get", kAptGetStandin, 0755);
  // The gate runs from the harness: the build tree may lie in a folder bound over inside.
  // (A new file renamed in place, since a kept harness's old gate may still be running.)
  const fs::path gate = fake / kGateProgram;
  fs::copy_file(program_dir() / kGateProgram, gate.string() + ".new",
                fs::copy_options::overwrite_existing);
  ::chmod((gate.string() + ".new").c_str(), 0755);
  fs::rename(gate.string() + ".new", gate);
  std::error_code ignored;
  if (options_.with_proxy) {
    write_text(fake / "bin" / "caddy", kCaddyStandin, 0755);
  } else {
    fs::remove(fake / "bin" / "caddy", ignored);
  }
  // Written only when absent, so edits to this unit file survive a rebuild of a kept harness.
  if (!fs::exists(etc / "systemd" / "system" / "caddy.service"))
    write_text(etc / "systemd" / "system" / "caddy.service", kCaddyUnit, 0644);

  const fs::path host_key = fake / "ssh_host_ed25519_key";
  // The key is made once and then kept, so a reused harness presents the same host key until
  // regenerate_host_key replaces it.
  if (!fs::exists(host_key))
    run_logged({"ssh-keygen", "-t", "ed25519", "-N", "", "-C", "ssh-server-fake", "-q", "-f",
                host_key.string()},
               harness_ / "setup.log");
  fs::create_directories(harness_ / "root" / ".ssh");
  ::chmod((harness_ / "root" / ".ssh").c_str(), 0700);
}

void SshServer::launch(int listener) {
  // This is the path as seen inside the namespace, which is what sshd and the script use;
  // fake_dir() is the same folder seen from outside.
  const std::string fake = kSshServerFakeDir;
  // sshd takes the first SetEnv line only: every variable goes on it.
  std::string session_environment;
  for (const auto& [name, value] : options_.session_environment) {
    // Names and values are laid end to end on one line separated by spaces, so a value with
    // whitespace or quotes is refused.
    if (value.find_first_of(" \t\n\"'") != std::string::npos)
      throw std::invalid_argument("ssh_server: the value of " + name + " holds a space or quote");
    session_environment += " " + name + "=" + value;
  }
  // Each connection gets its own `sshd -i` (from the gate), so no Port or ListenAddress.
  write_text(fake_dir() / "sshd_config",
             "HostKey " + fake +
                 "/ssh_host_ed25519_key\n"
                 "AuthorizedKeysFile .ssh/authorized_keys\n"
                 "PermitRootLogin prohibit-password\n"
                 "PasswordAuthentication no\n"
                 "KbdInteractiveAuthentication no\n"
                 "UsePAM no\n"
                 "StrictModes no\n"
                 "UseDNS no\n"
                 "PrintMotd no\n"
                 "PrintLastLog no\n"
                 "X11Forwarding no\n"
                 "LogLevel INFO\n"
                 "SetEnv PATH=" +
                 fake + "/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" +
                 session_environment + "\n");
  std::error_code ignored;
  // Removing the old log means failure messages show only this start's sshd output.
  fs::remove(fake_dir() / "sshd.log", ignored);

  // Bind the folders in an order that covers the harness's own location last, so every
  // source path still leads to the harness when it is bound.
  const std::string harness_text = fs::weakly_canonical(harness_).string() + "/";
  std::vector<std::string> order = kBoundFolders;
  // For example, with the harness under /home/u/build, the order becomes etc, opt, root, run, tmp,
  // home. Each "$1/..." source is then reached before /home is covered.
  std::stable_partition(order.begin(), order.end(), [&](const std::string& folder) {
    return harness_text.rfind("/" + folder + "/", 0) != 0;
  });
  // The namespace's network has only its loopback interface, brought up here.
  std::string script = "set -e\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nip link set lo up\n";
  for (std::size_t i = 0; i < order.size(); ++i)
    script += "mount --bind \"$1/" + order[i] + "\" /" + order[i] + "\n";
  // No web server: the machine's own is covered by an empty file inside.
  if (!options_.with_proxy)
    script +=
        "for p in /usr/bin/caddy /usr/sbin/caddy /usr/local/bin/caddy; do [ -e \"$p\" ] && "
        "mount --bind /dev/null \"$p\"; done; true\n";
  script += "cd /\n";
  // With set -e, a config that fails sshd -t ends the script, and the message lands in
  // namespace.log.
  script += std::string(kSshd) + " -t -f " + fake + "/sshd_config\n";
  // exec keeps the shell's pid, so the gate becomes the namespace's first process and inherits
  // descriptor 3.
  script += "exec " + fake + "/" + kGateProgram + " " + kSshd + " " + fake + "/sshd_config " +
            fake + "/sshd.log\n";

  const std::vector<std::string> argv = {
      kUnshare, "--mount", "--pid", "--net", "--fork",     "--mount-proc",   "--kill-child",
      "--",     "/bin/sh", "-c",    script,  "ssh-server", harness_.string()};
  const fs::path log = harness_ / "namespace.log";
  // Forked, not spawned (spawn_child): only the child itself can ask to die with this
  // process, before it becomes unshare. Between fork and exec it makes system calls only.
  std::vector<char*> args = argument_vector(argv);
  // Recorded before fork so the child can tell whether this process has already ended.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("ssh_server: fork failed");
  if (pid == 0) {
    // unshare ends with this process, and (--kill-child) the namespace with unshare.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If this process died before prctl took effect, no signal would come; a changed parent pid
    // reveals that, and the child quits.
    if (::getppid() != parent) ::_exit(1);
    // The listening socket becomes descriptor 3, the only one beside the standard three.
    const int kept = ::fcntl(listener, F_DUPFD_CLOEXEC, 10);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (kept < 0 || out < 0 || in < 0) ::_exit(1);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::dup2(kept, 3);
    ::close_range(4, ~0U, 0);
    // The child inherits the forking thread's signal mask; emptying it leaves unshare and its
    // descendants with no blocked signals.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  unshare_pid_ = pid;
  // The namespace's first process is looked up later with first_child.
  init_pid_ = -1;
}

bool SshServer::wait_until_serving(std::string& failure) {
  // Polls every 10 ms for up to 30 s.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    // If unshare has exited, it is reaped here and both logs become the failure text.
    if (::waitpid(unshare_pid_, &status, WNOHANG) == unshare_pid_) {
      unshare_pid_ = -1;
      init_pid_ = -1;
      failure = read_text(harness_ / "namespace.log") + read_text(fake_dir() / "sshd.log");
      return false;
    }
    if (init_pid_ <= 0) init_pid_ = first_child(unshare_pid_);
    // Serving needs both the first process found and the gate's line in namespace.log, which
    // receives the script's standard output.
    if (init_pid_ > 0 && read_text(harness_ / "namespace.log").find(kServing) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  failure = std::string("no \"") + kServing + "\" within 30 s\n" +
            read_text(harness_ / "namespace.log") + read_text(fake_dir() / "sshd.log");
  return false;
}

bool SshServer::running() const {
  // kill with signal 0 only tests that the process still exists.
  return unshare_pid_ > 0 && init_pid_ > 0 && ::kill(init_pid_, 0) == 0;
}

void SshServer::stop() {
  // Does nothing when no unshare runs, so a second stop, or a stop after a failed start, is
  // harmless.
  if (unshare_pid_ <= 0) return;
  if (init_pid_ <= 0) init_pid_ = first_child(unshare_pid_);
  // Killing the namespace's first process ends every process inside it.
  if (init_pid_ > 0) ::kill(init_pid_, SIGKILL);
  // Allows unshare up to 10 s to exit; after that it is killed and waited for without a limit.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(unshare_pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(unshare_pid_, SIGKILL);  // --kill-child takes the namespace along
      ::waitpid(unshare_pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  unshare_pid_ = -1;
  init_pid_ = -1;
}

void SshServer::authorize_key(const std::string& public_key_line, const std::string& user) {
  // root's home is harness/root and any other user's is harness/home/<user>, whatever passwd says.
  const fs::path home = user == "root" ? harness_ / "root" : harness_ / "home" / user;
  const fs::path ssh_dir = home / ".ssh";
  fs::create_directories(ssh_dir);
  const fs::path keys = ssh_dir / "authorized_keys";
  std::string text = read_text(keys);
  // Keys are appended. A file missing its final newline gets one, the new line's trailing CR and
  // LF are stripped, and a single "\n" is added; adding a key twice gives two lines.
  if (!text.empty() && text.back() != '\n') text += "\n";
  std::string line = public_key_line;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  write_text(keys, text + line + "\n", 0600);
  // Hands the folder and file to the uid and gid in the harness passwd; an unknown user leaves
  // them owned by this process.
  if (user != "root") {
    for (const auto& r : entries(harness_ / "etc" / "passwd")) {
      if (r.size() > 3 && r[0] == user) {
        const auto uid = static_cast<uid_t>(std::stoul(r[2]));
        const auto gid = static_cast<gid_t>(std::stoul(r[3]));
        ::chown(ssh_dir.c_str(), uid, gid);
        ::chown(keys.c_str(), uid, gid);
      }
    }
  }
}

void SshServer::regenerate_host_key() {
  const fs::path key = fake_dir() / "ssh_host_ed25519_key";
  const fs::path draft = fake_dir() / "ssh_host_ed25519_key.new";
  std::error_code ignored;
  fs::remove(draft, ignored);
  fs::remove(draft.string() + ".pub", ignored);
  // The new pair is made under another name, so the old key stays in place until the renames.
  run_logged({"ssh-keygen", "-t", "ed25519", "-N", "", "-C", "ssh-server-fake", "-q", "-f",
              draft.string()},
             harness_ / "setup.log");
  // Every connection's sshd reads the key anew: renamed in place, the next one has it.
  fs::rename(draft.string() + ".pub", key.string() + ".pub");
  fs::rename(draft, key);
}

std::filesystem::path SshServer::network_namespace() const {
  // The path names the first process's network namespace and is valid only while that process
  // lives.
  if (!running()) throw std::runtime_error("ssh_server: the server is not running");
  return "/proc/" + std::to_string(init_pid_) + "/ns/net";
}

void SshServer::run_in_network(const std::function<void()>& body) const {
  // Opened before the thread starts and closed only after it has ended.
  const int network = ::open(network_namespace().c_str(), O_RDONLY | O_CLOEXEC);
  if (network < 0)
    throw std::runtime_error("ssh_server: cannot open the server's network: " +
                             std::string(std::strerror(errno)));
  std::exception_ptr failure;
  // A thread of its own joins the network; the caller's threads keep the machine's.
  std::thread inside([&] {
    try {
      // setns changes only the calling thread, which is why body runs on a new one. An exception
      // from setns or from body is carried back and rethrown after join.
      if (::setns(network, CLONE_NEWNET) != 0)
        throw std::runtime_error("ssh_server: cannot join the server's network: " +
                                 std::string(std::strerror(errno)));
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  inside.join();
  ::close(network);
  if (failure) std::rethrow_exception(failure);
}

std::vector<std::string> SshServer::network_command(const std::vector<std::string>& argv) const {
  // Prefixes the command with nsenter into the server's network. The server is checked as running
  // only now, not when the command is run.
  std::vector<std::string> command = {kNsenter, "--net=" + network_namespace().string(), "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

void SshServer::install_unit(const std::string& unit, const std::string& text) {
  // Writes into the harness's /etc/systemd/system under the name unit_file_name gives.
  write_text(outside_path("/etc/systemd/system/" + unit_file_name(unit)), text, 0644);
}

void SshServer::set_unit_ignores_stop(const std::string& unit, bool ignores) {
  // Only the marker's presence carries the setting: an empty file named after the unit.
  const fs::path marker =
      outside_path(std::string(kSshServerStateDir) + "/ignore-stop/" + unit_file_name(unit));
  fs::create_directories(marker.parent_path());
  if (ignores) {
    write_text(marker, "");
  } else {
    std::error_code ignored;
    fs::remove(marker, ignored);
  }
}

void SshServer::add_unit_environment(const std::string& name, const std::string& value) {
  const fs::path file = outside_path(std::string(kSshServerStateDir) + "/environment");
  // Appends a NAME=VALUE line, so setting a name twice leaves two lines.
  write_text(file, read_text(file) + name + "=" + value + "\n");
}

void SshServer::install_program(const std::string& name, const std::string& text) {
  // The fake bin folder comes first on the session PATH, so a program placed here takes precedence
  // over a machine program of the same name.
  write_text(fake_dir() / "bin" / name, text, 0755);
}

std::vector<std::string> SshServer::service_calls() const {
  // One entry per line of calls.log; an absent log gives an empty list.
  return lines_of(read_text(outside_path(std::string(kSshServerStateDir) + "/calls.log")));
}

std::string SshServer::unit_journal(const std::string& unit) const {
  // Gives "" while the unit has no journal file.
  return read_text(
      outside_path(std::string(kSshServerStateDir) + "/journal/" + unit_file_name(unit) + ".log"));
}

}  // namespace quorvane::testing
