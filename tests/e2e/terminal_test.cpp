// Hidden prompts at a real (pseudo) terminal: nothing typed is echoed, and an
// interrupt at the prompt leaves the terminal echoing again.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness.h"

using namespace quorvel::e2e;

namespace {

// Reads what the program wrote until `marker` shows up (or a minute passes:
// a loaded machine may be slow to start it).
std::string readUntil(int fd, const std::string& marker) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

bool echoOn(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return (t.c_lflag & ECHO) != 0;
}

// Waits until the program has switched echo off, i.e. it is reading the secret.
bool waitForHiddenInput(int fd) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (echoOn(fd)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

TEST(Terminal, SecretIsNotEchoed) {
  UserEnv user;
  // Nothing listens there: the login fails after the prompt, which is all we need.
  user.vars()["QUORVEL_GIT_BASE_URL"] = "http://127.0.0.1:9";
  PtyRun run = startOnPty(user, {"login", "--email", "a@b.c"});
  ASSERT_GT(run.pid, 0);
  EXPECT_NE(readUntil(run.master, "密码: ").find("Quorvel 密码: "), std::string::npos);
  ASSERT_TRUE(waitForHiddenInput(run.master));
  const std::string secret = "hunter2-secret";
  ASSERT_EQ(write(run.master, (secret + "\n").data(), secret.size() + 1), static_cast<ssize_t>(secret.size() + 1));
  const std::string after = readUntil(run.master, "quorvel: ");
  EXPECT_EQ(after.find(secret), std::string::npos) << after;
  waitOnPty(run);
  close(run.master);
}

TEST(Terminal, InterruptAtTheHiddenPromptRestoresEcho) {
  UserEnv user;
  PtyRun run = startOnPty(user, {"key", "set"});
  ASSERT_GT(run.pid, 0);
  readUntil(run.master, "API Key: ");
  ASSERT_TRUE(waitForHiddenInput(run.master));
  // Ctrl-C as the terminal delivers it.
  const char interrupt = 0x03;
  ASSERT_EQ(write(run.master, &interrupt, 1), 1);
  const int status = waitOnPty(run);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(echoOn(run.master));
  close(run.master);
}
