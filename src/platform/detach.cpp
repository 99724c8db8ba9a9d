// What every system shares of detaching work: the decision about a job.
#include "platform/detach.h"

namespace quorvel::platform {

JobExit jobExitFor(bool inJob, std::optional<unsigned long> limitFlags) {
  if (!inJob) return JobExit::notInJob;
  if (limitFlags && (*limitFlags & kJobBreakawayFlags) != 0) return JobExit::breakaway;
  return JobExit::stayAndWorkInline;
}

}  // namespace quorvel::platform
