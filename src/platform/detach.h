#pragma once
// Work that must finish even when nobody waits for it any longer.
#include <chrono>
#include <functional>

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

}  // namespace quorvel::platform
