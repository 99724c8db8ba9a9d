#include "publishing/first_publish.h"

#include <gtest/gtest.h>

using namespace quorvel;

// The command a next-step line tells the user to run again: what they typed,
// without the key, with the Git name replaced when one is proposed.
TEST(FirstPublish, PublishAgainCommand) {
  const struct {
    std::vector<std::string> args;
    std::string gitName;
    std::string out;
  } cases[] = {
      {{}, "", "quorvel publish"},
      {{"/tmp/my docs", "--code", "OPS1"}, "", "quorvel publish '/tmp/my docs' --code OPS1"},
      {{"--api-key", "qvk_secret", "docs"}, "", "quorvel publish docs"},
      {{"--api-key=qvk_secret", "-api-key", "qvk_2", "docs"}, "", "quorvel publish docs"},
      {{"--git-name", "old", "docs", "--name", "运维手册"},
       "old-2",
       "quorvel publish --git-name old-2 docs --name 运维手册"},
      {{"-git-name=old", "docs"}, "old-2", "quorvel publish --git-name old-2 docs"},
      {{"--git-name", "old", "docs"}, "", "quorvel publish --git-name old docs"},
      {{"docs", "--", "--api-key"}, "", "quorvel publish docs -- --api-key"},
      {{"--api-keys", "x"}, "", "quorvel publish --api-keys x"},
  };
  for (const auto& c : cases) EXPECT_EQ(publishAgainCommand(c.args, c.gitName), c.out) << c.out;
}
