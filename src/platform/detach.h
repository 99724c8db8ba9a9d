#pragma once
// Work that must finish even when nobody waits for it any longer.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::platform {

enum class DetachOutcome {
  finished,     // the work ended within the budget
  detached,     // still running; it carries on after this process ends
  unavailable,  // no process of its own could be started: the caller does the work itself
};

// Runs `work` in a process of its own, in its own session (process group), with
// the standard streams on the null device and no other inherited descriptor, so
// that whoever waits for this process's output or group is not kept waiting by
// it. Waits up to `budget` for the work to end.
DetachOutcome runDetached(const std::function<void()>& work, std::chrono::milliseconds budget);

// For systems where a process cannot copy itself (Windows): starts this
// program again with `args`, and `environment` added to this process's own,
// as runDetached would run work (no console, its own process group, out of
// the caller's job where the job allows it; standard output and error on the
// null device, no other inherited handle), hands it `input` on its standard
// input and waits up to `budget` for it to end. Where it runs inside a job
// that would end it with the job, or elsewhere (runDetached is there), it
// starts nothing: unavailable.
DetachOutcome runDetachedProgram(const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& environment,
                                 std::string_view input, std::chrono::milliseconds budget);

}  // namespace quorvel::platform
