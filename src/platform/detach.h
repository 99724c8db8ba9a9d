#pragma once
// Work that must finish even when nobody waits for it any longer.
#include <chrono>
#include <functional>
#include <optional>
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

// Where a process started for detached work goes when this process runs in
// a Windows job: a job whose processes may not leave it may also end them
// all when it closes (Codex's own, say), so nothing is started there and the
// caller does the work itself. Wine answers no question about the job at
// all (`limitFlags` absent): that counts as no right to leave.
enum class JobExit { notInJob, breakaway, stayAndWorkInline };
// The job limit flags that grant leaving it (JOB_OBJECT_LIMIT_BREAKAWAY_OK,
// JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK).
inline constexpr unsigned long kJobBreakawayFlags = 0x00000800UL | 0x00001000UL;
JobExit jobExitFor(bool inJob, std::optional<unsigned long> limitFlags);

// For a process that runs detached work: it can leave no core dump (nor,
// where the system asks, a crash report), works from `folder` rather than
// the folder it was started in, and handles the termination signals (SIGTERM,
// SIGHUP) as the calls below say; until one of them is made, such a signal
// is remembered (terminationRequested) and the process goes on.
void hardenDetachedProcess(const std::string& folder);

// From now on a termination signal appends `line` to `appendPath` (mode 0600,
// after a line feed if the file ends in a partial line), removes
// `removePath`, and ends the process: work in flight is kept, not lost.
void keepOnTermination(const std::string& appendPath, const std::string& line, const std::string& removePath);
// From now on a termination signal ends the process at once.
void endOnTermination();
// From now on a termination signal is only remembered.
void deferTermination();
bool terminationRequested();

}  // namespace quorvel::platform
