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

}  // namespace quorvane::testing
