// Tests on a real Secret Service: each test that needs one runs twice, first
// in the test process, where it starts a private session bus
// (dbus-run-session) with gnome-keyring in it and runs itself again inside
// that session, then inside the session, where it does its checks. A
// developer's own keyring is never touched; without the tools the tests skip.
//
//   TEST_F(T, X) {
//     if (delegated_to_session("unlocked")) return;  // outside: ran inside, checked its result
//     ... checks, with HOME and the XDG folders inside a temporary folder ...
//   }
//
// Kinds: "unlocked" (an unlocked login keyring), "locked" (a login keyring
// made in an earlier session, not unlocked in this one), "bus-only" (a bus
// without a Secret Service).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace quorvane::testing {

inline constexpr const char* kSessionVariable = "QUORVANE_TEST_KEYRING_SESSION";
// The kind of session this process runs in, or "" outside one.
inline std::string session_kind() {
  const char* kind = std::getenv(kSessionVariable);
  return kind ? kind : "";
}

inline bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

inline std::string missing_tools() {
  std::string missing;
  for (const char* tool :
       {"dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
    if (!on_path(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  return missing;
}

// Starts the session's keyring, then runs this test inside the session.
// "unlocked": an unlocked login keyring; "locked": a login keyring made in an
// earlier session, not unlocked in this one; "bus-only": a bus without a
// Secret Service.
inline constexpr const char* kSessionScript = R"(
set -eu
kind="$1"; shift
# The daemon answers a moment after it forks: wait until it owns its name (asked
# without activating anything) and its default collection is there.
ready() {
  for _ in $(seq 400); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true &&
       dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
         org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q collection; then
      return 0
    fi
    sleep 0.05
  done
  echo "the keyring daemon did not come up" >&2; return 1
}
unlock() { printf '%s' test-password | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null; ready; }
case "$kind" in
  unlocked) unlock ;;
  locked)
    # The daemon writes the login keyring to disk once it holds an item.
    dbus-run-session -- bash -c "$(declare -f ready unlock); unlock; printf x | secret-tool store --label=earlier service earlier username earlier"
    gnome-keyring-daemon --components=secrets --daemonize >/dev/null; ready ;;
esac
exec "$@"
)";

// HOME and the XDG folders of a session (made beforehand), set before its bus
// starts so that the bus and everything it starts stay inside `home`.
inline void enter_session_home(const std::filesystem::path& home) {
  const std::pair<const char*, std::filesystem::path> folders[] = {
      {"HOME", home},
      {"XDG_DATA_HOME", home / "data"},
      {"XDG_CONFIG_HOME", home / "config"},
      {"XDG_CACHE_HOME", home / "cache"},
      {"XDG_RUNTIME_DIR", home / "run"}};
  for (const auto& [name, folder] : folders) ::setenv(name, folder.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

inline int run_in_session(const std::filesystem::path& home, const std::string& kind,
                          const std::string& filter) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  for (const char* folder : {"data", "config", "cache", "run"})
    std::filesystem::create_directories(home / folder);
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const pid_t pid = ::fork();
  if (pid == 0) {
    enter_session_home(home);
    ::setenv(kSessionVariable, kind.c_str(), 1);
    const std::string gtest_filter = "--gtest_filter=" + filter;
    ::execlp("dbus-run-session", "dbus-run-session", "--", "bash", "-c", kSessionScript, "session",
             kind.c_str(), self.c_str(), gtest_filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string current_test() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Outside a session: runs the current test inside a fresh session of `kind`
// and returns true (the caller returns); inside one: false (the caller checks).
inline bool delegated_to_session(const std::string& kind) {
  if (!session_kind().empty()) return false;
  TempDir home;
  EXPECT_EQ(run_in_session(home.path(), kind, current_test()), 0)
      << "the checks inside the " << kind << " keyring session failed (output above)";
  return true;
}

// secret-tool's answer for one entry of the store, or nothing.
inline std::optional<std::string> lookup_entry(const std::string& user) {
  const std::string command =
      "secret-tool lookup service Quorvane username " + user + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 512> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

inline bool store_entry(const std::string& user, const std::string& secret) {
  const std::string command = "secret-tool store --label=test service Quorvane username " + user;
  FILE* pipe = ::popen(command.c_str(), "w");
  if (!pipe) return false;
  std::fwrite(secret.data(), 1, secret.size(), pipe);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a Secret Service owns its name on the session bus (asked without activating one).
inline bool secret_service_running() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return false;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  g_object_unref(bus);
  return owned != FALSE;
}

}  // namespace quorvane::testing
