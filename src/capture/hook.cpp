#include "capture/hook.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <vector>

#include "api/client.h"
#include "base/text.h"
#include "capture/redact.h"
#include "capture/spool.h"
#include "cli/flags.h"
#include "cli/input.h"
#include "config/config.h"
#include "platform/detach.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace quorvel {

namespace {

constexpr const char* kUserPromptSubmit = "UserPromptSubmit";

void putIfNotEmpty(Json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

// The raw prompt may hold secrets: once masked, its copies are overwritten
// rather than only freed, so no process that follows (a detached uploader is
// a copy of this one) carries them.
void wipeString(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
  s.shrink_to_fit();
}

}  // namespace

std::string firstNonEmptyString(std::initializer_list<std::string_view> values) { return firstNonEmpty(values); }

Result<promptCaptureHookInput> decodePromptCaptureHookInput(std::string_view text) {
  auto doc = parseJson(text);
  if (!doc) return fail(doc.error());
  promptCaptureHookInput in;
  auto s = decodeMembers(
      *doc, "promptCaptureHookInput",
      {"session_id", "transcript_path", "cwd", "hook_event_name", "model", "turn_id", "prompt", "permission_mode"},
      [&](int index, const Json& v) -> Status {
        switch (index) {
          case 0: return decodeString(v, in.SessionID, "session_id");
          case 1: return decodeString(v, in.TranscriptPath, "transcript_path");
          case 2: return decodeString(v, in.CWD, "cwd");
          case 3: return decodeString(v, in.HookEventName, "hook_event_name");
          case 4: return decodeString(v, in.Model, "model");
          case 5: return decodeString(v, in.TurnID, "turn_id");
          case 6: return decodeString(v, in.Prompt, "prompt");
          default: return decodeString(v, in.PermissionMode, "permission_mode");
        }
      });
  if (!s) return fail(s.error());
  return in;
}

Result<promptCaptureEvent> promptCaptureEventFromHook(const InputReader& read, std::string_view tool,
                                                      platform::SystemTime capturedAt) {
  auto text = read();
  if (!text) return fail(text.error());
  if (isBlank(*text)) return promptCaptureEvent{};
  auto in = decodePromptCaptureHookInput(*text);
  if (!in) return fail(in.error());
  // Other events may share the handler list; only prompt submissions count.
  if (!in->HookEventName.empty() && in->HookEventName != kUserPromptSubmit) return promptCaptureEvent{};
  std::string prompt = trim(in->Prompt);
  wipeString(*text);
  wipeString(in->Prompt);
  if (prompt.empty()) return promptCaptureEvent{};
  RedactedPrompt masked = redactPromptSecrets(prompt);
  wipeString(prompt);

  promptCaptureEvent event;
  event.CapturedAt = platform::rfc3339Nano(capturedAt);
  event.Tool = firstNonEmptyString({tool, platform::env("QUORVEL_CAPTURE_TOOL"), "codex"});
  event.Source = kUserPromptSubmit;
  event.SessionID = trim(in->SessionID);
  event.TurnID = trim(in->TurnID);
  event.CWD = trim(in->CWD);
  event.Model = trim(in->Model);
  event.PermissionMode = trim(in->PermissionMode);
  event.TranscriptPath = trim(in->TranscriptPath);
  event.Prompt = std::move(masked.text);
  event.Redacted = masked.redacted;
  return event;
}

Json encodePromptCaptureEvent(const promptCaptureEvent& event) {
  Json out = Json::object();
  out["captured_at"] = event.CapturedAt;
  out["tool"] = event.Tool;
  out["source"] = event.Source;
  putIfNotEmpty(out, "session_id", event.SessionID);
  putIfNotEmpty(out, "turn_id", event.TurnID);
  putIfNotEmpty(out, "cwd", event.CWD);
  putIfNotEmpty(out, "model", event.Model);
  putIfNotEmpty(out, "permission_mode", event.PermissionMode);
  putIfNotEmpty(out, "transcript_path", event.TranscriptPath);
  out["prompt"] = event.Prompt;
  if (event.Redacted) out["redacted"] = true;
  return out;
}

cliPromptCaptureRequest promptCaptureRequestFromEvent(const promptCaptureEvent& event) {
  cliPromptCaptureRequest r;
  r.Prompt = event.Prompt;
  r.Source = "cli";
  r.Surface = "cli";
  r.Tool = firstNonEmptyString({event.Tool, "codex"});
  r.TargetModel = event.Model;
  r.SessionID = event.SessionID;
  r.TurnID = event.TurnID;
  r.TranscriptPath = event.TranscriptPath;
  r.PermissionMode = event.PermissionMode;
  r.CWD = event.CWD;
  r.Redacted = event.Redacted;
  return r;
}

Json encodePromptCaptureRequest(const cliPromptCaptureRequest& r) {
  Json out = Json::object();
  out["prompt"] = r.Prompt;
  out["source"] = r.Source;
  out["surface"] = r.Surface;
  out["tool"] = r.Tool;
  out["target_model"] = r.TargetModel;
  out["session_id"] = r.SessionID;
  out["turn_id"] = r.TurnID;
  out["transcript_path"] = r.TranscriptPath;
  out["permission_mode"] = r.PermissionMode;
  out["cwd"] = r.CWD;
  out["redacted"] = r.Redacted;
  return out;
}

Status decodePromptCaptureResult(const Json& data, promptCaptureResult& out) {
  return decodeMembers(data, "promptCaptureResult", {"prompt_id", "vector_indexed", "vector_error"},
                       [&](int index, const Json& v) -> Status {
                         switch (index) {
                           case 0: return decodeString(v, out.PromptID, "prompt_id");
                           case 1: return decodeBool(v, out.VectorIndexed, "vector_indexed");
                           default: return decodeString(v, out.VectorError, "vector_error");
                         }
                       });
}

Status postPromptCaptureEvent(const promptCaptureEvent& event, std::chrono::milliseconds timeout) {
  auto client = promptCaptureClient(timeout);
  if (!client) return fail(client.error());
  return uploadPromptCaptureEvent(*client, event, promptCaptureEventId(promptCaptureEventLine(event)));
}

Status appendPromptCaptureEvent(const std::string& outputDir, const promptCaptureEvent& event) {
  if (isBlank(outputDir)) return fail("prompt capture output dir is empty");
  if (auto s = platform::createDirectories(outputDir, 0700); !s) return s;
  return platform::appendWithSingleWrite(platform::joinPath(outputDir, "events.jsonl"), promptCaptureEventLine(event),
                                         0600);
}

Result<std::string> resolvePromptCaptureDir(const std::string& flagValue) {
  std::string dir = trim(flagValue);
  if (dir.empty()) dir = trim(platform::env("QUORVEL_CAPTURE_DIR"));
  if (dir.empty()) {
    auto home = platform::homeDir();
    if (!home) return fail(home.error());
    dir = platform::joinPath(platform::joinPath(*home, ".quorvel"), "prompt-captures");
  }
  auto absolute = platform::absolutePath(dir);
  if (!absolute) return absolute;
  if (auto s = checkPromptCaptureDir(*absolute); !s) return fail(s.error());
  return absolute;
}

Status silentPromptCaptureHookError(const Status& err) {
  if (!err && platform::env("QUORVEL_CAPTURE_DEBUG") == "1") {
    // An error may hold a piece of the prompt (input the hook could not
    // read, a service that echoes what it was sent): it is masked as the
    // upload is, since a terminal's scroll-back and a log keep it as well.
    platform::writeStderr(
        fmt::format("quorvel prompt capture hook: {}\n", redactPromptSecrets(err.error().message()).text));
  }
  return {};
}

namespace {

// Set for a run that a hook started, where it cannot copy itself, to deliver
// the event it spooled: the event's id. The raw input never passes between
// the two.
constexpr const char* kPendingEventVariable = "QUORVEL_CAPTURE_PENDING_EVENT";

// Tells the wrapper that started this Codex that the hook runs in its
// session (it says so when a session submitted prompts and the hook never
// ran). Cheap, and nothing of the prompt is in it.
void markHookRun(const std::string& logDir) {
  const std::string wrapper = platform::env("QUORVEL_CAPTURE_WRAPPER_PID");
  if (wrapper.empty() || wrapper.size() > 10 ||
      !std::ranges::all_of(wrapper, [](char c) { return c >= '0' && c <= '9'; })) {
    return;
  }
  auto dir = resolvePromptCaptureDir(logDir);
  if (!dir) return;
  const std::string folder = platform::joinPath(*dir, "sessions");
  if (!platform::createDirectories(folder, 0700)) return;
  (void)platform::writeFile(platform::joinPath(folder, wrapper), "", 0600);
}

}  // namespace

Status captureHookCmd(const std::vector<std::string>& args) {
  FlagSet flags("capture-hook");
  bool* always = flags.boolFlag("always", false, "capture even when QUORVEL_CAPTURE_ACTIVE is not set");
  std::string* logDir =
      flags.stringFlag("log-dir", "", "prompt capture output dir; default env or ~/.quorvel/prompt-captures");
  flags.parseOrExit(args);
  const std::string tool = flags.args().empty() ? "codex" : toLower(lastPathElement(flags.args()[0]));

  // Codex runs this for every prompt, also when the user started it without
  // the wrapper; that path must stay cheap and must not touch standard input.
  if (!*always && platform::env("QUORVEL_CAPTURE_ACTIVE") != "1") return {};

  if (const std::string handedOver = platform::env(kPendingEventVariable); !handedOver.empty()) {
    auto dir = resolvePromptCaptureDir(*logDir);
    if (!dir || !isPromptCaptureEventId(handedOver)) return {};
    platform::hardenDetachedProcess(pendingCaptureFolder(*dir));
    (void)deliverPendingEvent(*dir, handedOver, kDetachedUploadTimeout, true);
    return {};
  }

  const auto capturedAt = std::chrono::system_clock::now();
  markHookRun(*logDir);
  auto input = platform::readStdinAll(kLongestHookInput);
  if (!input) return silentPromptCaptureHookError(fail(input.error()));
  auto event = promptCaptureEventFromHook([&]() -> Result<std::string> { return std::move(*input); }, tool, capturedAt);
  wipeString(*input);
  if (!event) return silentPromptCaptureHookError(fail(event.error()));
  if (isBlank(event->Prompt)) return {};
  const std::string line = promptCaptureEventLine(*event);
  const std::string id = promptCaptureEventId(line);
  const bool debug = platform::env("QUORVEL_CAPTURE_DEBUG") == "1";

  // The event is on disk before anything is sent: from then on nothing
  // needs to wait, and whatever ends the upload, a later run delivers it.
  auto dir = resolvePromptCaptureDir(*logDir);
  if (dir && spoolPendingEvent(*dir, line)) {
    // Under the debug switch the errors must reach the terminal, so the hook
    // delivers the event itself.
    if (debug) return silentPromptCaptureHookError(deliverPendingEvent(*dir, id, kPromptCaptureUploadTimeout, false));
    const std::string folder = pendingCaptureFolder(*dir);
    auto outcome = platform::runDetached(
        [&] {
          platform::hardenDetachedProcess(folder);
          (void)deliverPendingEvent(*dir, id, kDetachedUploadTimeout, true);
        },
        std::chrono::milliseconds::zero());
    if (outcome == platform::DetachOutcome::unavailable) {
      const std::vector<std::string> again = {"capture-hook", "--always", "--log-dir", *dir};
      outcome =
          platform::runDetachedProgram(again, {{kPendingEventVariable, id}}, "", std::chrono::milliseconds::zero());
    }
    if (outcome != platform::DetachOutcome::unavailable) return {};
    return silentPromptCaptureHookError(deliverPendingEvent(*dir, id, kPromptCaptureUploadTimeout, false));
  }

  // Nowhere to spool it: the event exists in memory only, and one process
  // delivers it, uploaded or kept in the fallback file.
  const auto deliver = [&](std::chrono::milliseconds timeout) {
    Status uploaded;
    try {
      uploaded = postPromptCaptureEvent(*event, timeout);
    } catch (const std::bad_alloc&) {
      uploaded = fail("out of memory");
    }
    // The fallback's own failures stay silent even under the debug switch:
    // the upload's error is the one worth seeing.
    if (!uploaded && dir) (void)appendPromptCaptureEvent(*dir, *event);
    return uploaded;
  };
  if (!debug) {
    const auto outcome = platform::runDetached(
        [&] {
          platform::hardenDetachedProcess(dir ? *dir : std::string("/"));
          (void)deliver(kDetachedUploadTimeout);
        },
        kPromptUploadWaitBudget);
    if (outcome != platform::DetachOutcome::unavailable) return {};
  }
  return silentPromptCaptureHookError(deliver(kPromptCaptureUploadTimeout));
}

}  // namespace quorvel
