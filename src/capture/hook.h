#pragma once
// `quorvel capture-hook`: run by Codex once per submitted prompt. It turns
// Codex's JSON on standard input into a captured event, masks secrets, spools
// it to a pending file and leaves the upload to a detached process of its own,
// which appends it to events.jsonl when the upload fails (see spool.h). It
// never writes to standard output and ends with status 0 on every path but a
// malformed command line.

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/clock.h"

namespace quorvel {

// What Codex writes to the hook's standard input.
struct promptCaptureHookInput {
  std::string SessionID;
  std::string TranscriptPath;
  std::string CWD;
  std::string HookEventName;
  std::string Model;
  std::string TurnID;
  std::string Prompt;
  std::string PermissionMode;
};

// One captured prompt; a zero event (empty prompt) means nothing to capture.
struct promptCaptureEvent {
  std::string CapturedAt;
  std::string Tool;
  std::string Source;
  std::string SessionID;
  std::string TurnID;
  std::string CWD;
  std::string Model;
  std::string PermissionMode;
  std::string TranscriptPath;
  std::string Prompt;
  bool Redacted = false;
};

// The upload body.
struct cliPromptCaptureRequest {
  std::string Prompt;
  std::string Source;
  std::string Surface;
  std::string Tool;
  std::string TargetModel;
  std::string SessionID;
  std::string TurnID;
  std::string TranscriptPath;
  std::string PermissionMode;
  std::string CWD;
  bool Redacted = false;
};

// The service's reply data; only decoded, as a check on the reply.
struct promptCaptureResult {
  std::string PromptID;
  bool VectorIndexed = false;
  std::string VectorError;
};

// How long a prompt that could not be spooled may wait for its upload. A
// fast service is done by then; otherwise the upload carries on in a process
// of its own and the hook ends. A spooled prompt waits for nothing.
inline constexpr std::chrono::milliseconds kPromptUploadWaitBudget{40};
// The upload's own time-out once nothing waits for it.
inline constexpr std::chrono::milliseconds kDetachedUploadTimeout{90000};
// Codex gives the handler 10 seconds. An upload the hook itself waits for
// (debug runs, or where no process of its own can be started) must give up
// well before that, leaving time to write the fallback line, or a slow
// service would lose the prompt altogether.
inline constexpr std::chrono::milliseconds kPromptCaptureUploadTimeout{7000};
// The most the hook reads from Codex: far more than anyone types or pastes,
// and a bound on every line of events.jsonl that follows from it.
inline constexpr std::size_t kLongestHookInput = 8u << 20;

Status captureHookCmd(const std::vector<std::string>& args);

Result<promptCaptureHookInput> decodePromptCaptureHookInput(std::string_view text);

using InputReader = std::function<Result<std::string>()>;
// Reads and converts the hook input. `tool` is the tool word of the command
// line (already lower-cased); QUORVEL_CAPTURE_TOOL and "codex" are the
// fallbacks.
Result<promptCaptureEvent> promptCaptureEventFromHook(const InputReader& read, std::string_view tool,
                                                      platform::SystemTime capturedAt);

// Compact JSON objects with their keys in the fixed order; the event leaves
// out empty optional members and `redacted` when false.
Json encodePromptCaptureEvent(const promptCaptureEvent& event);
cliPromptCaptureRequest promptCaptureRequestFromEvent(const promptCaptureEvent& event);
Json encodePromptCaptureRequest(const cliPromptCaptureRequest& request);
Status decodePromptCaptureResult(const Json& data, promptCaptureResult& out);

// Uploads with the service root and key of the environment or the
// configuration file; no key means nothing is sent.
Status postPromptCaptureEvent(const promptCaptureEvent& event,
                              std::chrono::milliseconds timeout = kPromptCaptureUploadTimeout);
// Appends one line to events.jsonl in `outputDir` (folder 0700, file 0600),
// with a single write so that concurrent hooks never interleave lines.
Status appendPromptCaptureEvent(const std::string& outputDir, const promptCaptureEvent& event);
// --log-dir, else QUORVEL_CAPTURE_DIR, else ~/.quorvel/prompt-captures; made absolute.
Result<std::string> resolvePromptCaptureDir(const std::string& flagValue);
// Prints the error, masked as prompts are, only when QUORVEL_CAPTURE_DEBUG is
// "1"; always succeeds.
Status silentPromptCaptureHookError(const Status& err);
std::string firstNonEmptyString(std::initializer_list<std::string_view> values);

}  // namespace quorvel
