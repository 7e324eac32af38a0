// Tests against the test ssh server (real OpenSSH on both sides): a fresh data directory
// whose app key the server accepts. Skips, with the reason, where the server can't run.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/remote/remote_error.h"
#include "desktop/remote/run_remote.h"
#include "desktop/remote/server_key.h"
#include "tests/fakes/ssh_server.h"
#include "tests/support/temp_dir.h"

namespace marrowind::testing {

class WithSshServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = quorvane::testing::SshServer::unavailable_reason(); !why.empty())
      GTEST_SKIP() << why;
    server_ = std::make_unique<quorvane::testing::SshServer>(server_options());
    server_->authorize_key(ensure_server_key(data_dir()));
  }

  virtual quorvane::testing::SshServerOptions server_options() const { return {}; }

  quorvane::testing::SshServer& server() { return *server_; }
  const std::filesystem::path& data_dir() const { return home_.path(); }

  std::string run(const std::string& command) {
    return run_remote(data_dir(), server_->address(), command);
  }
  // The rejection text of a command expected to fail.
  std::string failure_of(const std::string& command) {
    try {
      const std::string output = run(command);
      ADD_FAILURE() << "succeeded with output: " << output.substr(0, 200);
      return "";
    } catch (const RemoteError& e) {
      return e.what();
    }
  }

 private:
  quorvane::testing::TempDir home_;
  std::unique_ptr<quorvane::testing::SshServer> server_;
};

}  // namespace marrowind::testing
