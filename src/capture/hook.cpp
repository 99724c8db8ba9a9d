#include "capture/hook.h"

#include <fmt/format.h>

#include <charconv>
#include <new>
#include <optional>
#include <vector>

#include "api/client.h"
#include "base/text.h"
#include "capture/redact.h"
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
  const std::string prompt = trim(in->Prompt);
  if (prompt.empty()) return promptCaptureEvent{};
  RedactedPrompt masked = redactPromptSecrets(prompt);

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
  const cliConfig cfg = loadConfigQuiet();
  std::string apiKey = defaultConfigAPIKey(cfg);
  if (auto s = resolveAPIKey(cfg, apiKey); !s) return s;
  apiClient client = newAPIClient(defaultConfigBaseURL(cfg), apiKey);
  client.timeout = timeout;
  promptCaptureResult result;
  return client.post("/api/prompts/capture", encodePromptCaptureRequest(promptCaptureRequestFromEvent(event)),
                     [&](const Json& data) { return decodePromptCaptureResult(data, result); });
}

Status appendPromptCaptureEvent(const std::string& outputDir, const promptCaptureEvent& event) {
  if (isBlank(outputDir)) return fail("prompt capture output dir is empty");
  if (auto s = platform::createDirectories(outputDir, 0700); !s) return s;
  return platform::appendWithSingleWrite(platform::joinPath(outputDir, "events.jsonl"),
                                         writeJson(encodePromptCaptureEvent(event)) + "\n", 0600);
}

Result<std::string> resolvePromptCaptureDir(const std::string& flagValue) {
  std::string dir = trim(flagValue);
  if (dir.empty()) dir = trim(platform::env("QUORVEL_CAPTURE_DIR"));
  if (dir.empty()) {
    auto home = platform::homeDir();
    if (!home) return fail(home.error());
    dir = platform::joinPath(platform::joinPath(*home, ".quorvel"), "prompt-captures");
  }
  return platform::absolutePath(dir);
}

Status silentPromptCaptureHookError(const Status& err) {
  if (!err && platform::env("QUORVEL_CAPTURE_DEBUG") == "1") {
    platform::writeStderr(fmt::format("quorvel prompt capture hook: {}\n", err.error().message()));
  }
  return {};
}

namespace {

// Set for a run that finishes a hook's upload: nanoseconds since 1970 at
// which the hook took the prompt.
constexpr const char* kDetachedCaptureTimeVariable = "QUORVEL_CAPTURE_HANDED_OVER_AT";

std::optional<platform::SystemTime> detachedCaptureTime() {
  const std::string value = platform::env(kDetachedCaptureTimeVariable);
  long long ns = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ns);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || ns < 0) return std::nullopt;
  return platform::SystemTime(std::chrono::duration_cast<platform::SystemTime::duration>(std::chrono::nanoseconds(ns)));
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

  // A run that a hook started to finish its upload, where the hook could not
  // copy itself: the same input, masked again here (nothing unmasked passes
  // between the two), stamped with the time the hook took it.
  const std::optional<platform::SystemTime> handedOverAt = detachedCaptureTime();
  const auto capturedAt = handedOverAt.value_or(std::chrono::system_clock::now());
  auto input = platform::readStdinAll();
  if (!input) return silentPromptCaptureHookError(fail(input.error()));
  auto event = promptCaptureEventFromHook([&]() -> Result<std::string> { return *input; }, tool, capturedAt);
  if (!event) return silentPromptCaptureHookError(fail(event.error()));
  if (isBlank(event->Prompt)) return {};

  // Exactly one process delivers the event: it is uploaded, or kept in the
  // fallback file when the upload fails.
  const auto deliver = [&](std::chrono::milliseconds timeout) {
    Status uploaded;
    try {
      uploaded = postPromptCaptureEvent(*event, timeout);
    } catch (const std::bad_alloc&) {
      // The event itself is small: keeping it still works.
      uploaded = fail("out of memory");
    }
    if (uploaded) return uploaded;
    // The fallback's own failures stay silent even under the debug switch:
    // the upload's error is the one worth seeing.
    if (auto dir = resolvePromptCaptureDir(*logDir)) (void)appendPromptCaptureEvent(*dir, *event);
    return uploaded;
  };
  // Under the debug switch the errors must reach the terminal, so the hook
  // waits for its upload.
  if (handedOverAt) {
    (void)deliver(kDetachedUploadTimeout);
    return {};
  }
  if (platform::env("QUORVEL_CAPTURE_DEBUG") != "1") {
    auto outcome = platform::runDetached([&] { (void)deliver(kDetachedUploadTimeout); }, kPromptUploadWaitBudget);
    if (outcome == platform::DetachOutcome::unavailable) {
      std::vector<std::string> again = {"capture-hook", "--always"};
      if (!logDir->empty()) again.insert(again.end(), {"--log-dir", *logDir});
      again.push_back("--");
      again.insert(again.end(), flags.args().begin(), flags.args().end());
      const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(capturedAt.time_since_epoch()).count();
      outcome = platform::runDetachedProgram(again, {{kDetachedCaptureTimeVariable, std::to_string(at)}}, *input,
                                             kPromptUploadWaitBudget);
    }
    if (outcome != platform::DetachOutcome::unavailable) return {};
  }
  return silentPromptCaptureHookError(deliver(kPromptCaptureUploadTimeout));
}

}  // namespace quorvel
