#pragma once
// A sandbox service with two accounts, and users whose runs of the binary
// talk to it.
#include <gtest/gtest.h>

#include <memory>

#include "harness.h"
#include "sandbox.h"

namespace quorvel::e2e {

inline const sandbox::Account kAlice{"alice@example.com", "alice-pass", "Alice", "u1"};
inline const sandbox::Account kBob{"bob@example.com", "bob-pass", "Bob", "u2"};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::Options options;
    options.accounts = {kAlice, kBob};
    options.fixedOtpCode = "246810";
    options.echoOtpToStdout = false;
    options.tls = tls;
    options.tlsNames = tlsNames;
    service = std::make_unique<sandbox::Sandbox>(options);
    std::string error;
    ASSERT_TRUE(service->start(&error)) << error;
    for (UserEnv* user : {&alice, &bob}) {
      user->vars()["QUORVEL_GIT_BASE_URL"] = service->baseURL();
      // As a company CA is given: quorvel trusts it and passes it on to git.
      if (tls) user->vars()["SSL_CERT_FILE"] = service->caFile();
    }
  }
  void TearDown() override { service->stop(); }

  // Signs the user in through the binary; the key lands in their config file.
  void loginAs(UserEnv& user, const sandbox::Account& account) {
    const auto r = user.run({"login", "--email", account.email, "--password", account.password});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::string configPath(const UserEnv& user) const { return user.home() + "/.quorvel/config.json"; }
  // A folder of Markdown documents in the user's work folder.
  std::string makeDocs(const UserEnv& user, const std::string& name) const {
    const std::string dir = user.work() + "/" + name;
    writeFile(dir + "/guide.md", "# Guide\n\nHow we work.\n");
    writeFile(dir + "/notes/部署.md", "# 部署\n\n先备份，再发布。\n");
    return dir;
  }
  RunResult git(const UserEnv& user, const std::string& dir, const std::vector<std::string>& args) const {
    RunOptions options;
    options.cwd = dir;
    return user.runProgram("git", args, options);
  }

  bool tls = false;                   // set in a derived constructor: the service speaks HTTPS
  std::vector<std::string> tlsNames;  // further names its certificate gives
  std::unique_ptr<sandbox::Sandbox> service;
  UserEnv alice;
  UserEnv bob;
};

}  // namespace quorvel::e2e
