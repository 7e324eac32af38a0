// The environment of an engine under test that must reach no outside service
// but the fakes it is given.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quorvane::testing {

// A local address nothing listens on: calls there fail at once.
inline constexpr const char* kDeadHost = "http://127.0.0.1:9";

// HOME is `home`; ESPN is `espn_host`; SofaScore and Pushover are dead. The
// exchange is given on the command line (--kalshi-host).
std::map<std::string, std::string> offline_env(const std::filesystem::path& home,
                                               const std::string& espn_host = kDeadHost);

// offline_env(home) with nothing of the surrounding environment's keys: the
// exchange key, the API token and the Pushover keys empty, environment
// credentials not allowed, and no session bus, so the credential store keeps
// to its protected file in `home`.
std::map<std::string, std::string> offline_env_without_credentials(
    const std::filesystem::path& home);

}  // namespace quorvane::testing
