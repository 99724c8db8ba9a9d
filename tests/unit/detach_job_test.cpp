// Whether a hook's uploader may leave the Windows job Codex runs hooks in.
#include <gtest/gtest.h>

#include "platform/detach.h"

using namespace quorvel::platform;

TEST(JobExit, LeavesOnlyAJobThatAllowsIt) {
  struct Case {
    bool inJob;
    std::optional<unsigned long> flags;
    JobExit expected;
  };
  const Case cases[] = {
      {false, std::nullopt, JobExit::notInJob},
      {true, 0x00000800UL, JobExit::breakaway},  // JOB_OBJECT_LIMIT_BREAKAWAY_OK
      {true, 0x00001000UL, JobExit::breakaway},  // JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK
      {true, 0x00002000UL | 0x00000800UL, JobExit::breakaway},
      // Kill-on-close alone: a process started there would end with Codex.
      {true, 0x00002000UL, JobExit::stayAndWorkInline},
      // Wine tells nothing about the job: no right to leave is assumed.
      {true, std::nullopt, JobExit::stayAndWorkInline},
  };
  for (const Case& c : cases)
    EXPECT_EQ(jobExitFor(c.inJob, c.flags), c.expected) << c.inJob << " " << c.flags.value_or(0);
}
