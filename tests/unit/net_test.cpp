// Waiting on work that has no time-out of its own (the system's name lookup).
#include "platform/net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace quorvel::platform;

TEST(Net, RunUntilGivesUpAtTheDeadlineAndLeavesTheWorkToFinish) {
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  const bool answered = runUntil(
      [released, finished] {
        released.wait();
        finished->set_value();
      },
      std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  EXPECT_FALSE(answered);
  auto done = finished->get_future();
  release->set_value();
  done.wait();  // the abandoned work still ran to its end, with what it owns

  std::atomic<int> ran{0};
  EXPECT_TRUE(runUntil([&ran] { ++ran; }, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(ran.load(), 1);
}
