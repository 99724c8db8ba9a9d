#include "capture/spool.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
#include <unordered_set>

#include "base/digest.h"
#include "base/text.h"
#include "config/config.h"
#include "platform/detach.h"
#include "platform/fs.h"

namespace quorvel {

namespace {

constexpr const char* kEventsFile = "events.jsonl";
constexpr const char* kSentFile = "events.sent";
constexpr const char* kPendingSuffix = ".event";
constexpr std::size_t kIdLength = 32;

// Paths are UTF-8 here, on every system.
std::filesystem::path toPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
std::string fromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string_view withoutLineFeed(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  return line;
}

}  // namespace

bool isPromptCaptureEventId(std::string_view text) {
  return text.size() == kIdLength &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// A pending event's file name: its id and the suffix. Nothing else in the
// pending folder is an event, to send or to count.
bool isPendingEventName(std::string_view name) {
  return name.ends_with(kPendingSuffix) && isPromptCaptureEventId(name.substr(0, name.size() - 6));
}

}  // namespace

namespace {

Status appendKeptLine(const std::string& dir, const std::string& line) {
  if (auto s = platform::createDirectories(dir, 0700); !s) return s;
  return platform::appendWithSingleWrite(platform::joinPath(dir, kEventsFile), line, 0600);
}

std::unordered_set<std::string> readSentIds(const std::string& dir) {
  std::unordered_set<std::string> ids;
  auto text = platform::readFile(platform::joinPath(dir, kSentFile));
  if (!text) return ids;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (isPromptCaptureEventId(line)) ids.emplace(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ids;
}

}  // namespace

std::string promptCaptureEventLine(const promptCaptureEvent& event) {
  return writeJson(encodePromptCaptureEvent(event)) + "\n";
}

std::string promptCaptureEventId(std::string_view line) {
  return sha256Hex(withoutLineFeed(line)).substr(0, kIdLength);
}

Result<promptCaptureEvent> decodePromptCaptureEvent(std::string_view line) {
  auto doc = parseJson(withoutLineFeed(line));
  if (!doc) return fail(doc.error());
  promptCaptureEvent e;
  auto s = decodeMembers(*doc, "promptCaptureEvent",
                         {"captured_at", "tool", "source", "session_id", "turn_id", "cwd", "model", "permission_mode",
                          "transcript_path", "prompt", "redacted"},
                         [&](int index, const Json& v) -> Status {
                           switch (index) {
                             case 0: return decodeString(v, e.CapturedAt, "captured_at");
                             case 1: return decodeString(v, e.Tool, "tool");
                             case 2: return decodeString(v, e.Source, "source");
                             case 3: return decodeString(v, e.SessionID, "session_id");
                             case 4: return decodeString(v, e.TurnID, "turn_id");
                             case 5: return decodeString(v, e.CWD, "cwd");
                             case 6: return decodeString(v, e.Model, "model");
                             case 7: return decodeString(v, e.PermissionMode, "permission_mode");
                             case 8: return decodeString(v, e.TranscriptPath, "transcript_path");
                             case 9: return decodeString(v, e.Prompt, "prompt");
                             default: return decodeBool(v, e.Redacted, "redacted");
                           }
                         });
  if (!s) return fail(s.error());
  if (!doc->is_object()) return fail("not an event object");
  if (isBlank(e.Prompt)) return fail("event without a prompt");
  return e;
}

std::string pendingCaptureFolder(const std::string& dir) { return platform::joinPath(dir, "pending"); }

std::string pendingEventPath(const std::string& dir, const std::string& id) {
  return platform::joinPath(pendingCaptureFolder(dir), id + kPendingSuffix);
}

Status spoolPendingEvent(const std::string& dir, const std::string& line) {
  if (isBlank(dir)) return fail("prompt capture output dir is empty");
  const std::string pending = pendingCaptureFolder(dir);
  if (auto s = platform::createDirectories(pending, 0700); !s) return s;
  if (auto s = platform::setMode(pending, 0700); !s) return s;
  return platform::replaceFileAtomically(pendingEventPath(dir, promptCaptureEventId(line)), line, 0600);
}

Result<apiClient> promptCaptureClient(std::chrono::milliseconds timeout) {
  const cliConfig cfg = loadConfigQuiet();
  std::string apiKey = defaultConfigAPIKey(cfg);
  if (auto s = resolveAPIKey(cfg, apiKey); !s) return fail(s.error());
  apiClient client = newAPIClient(defaultConfigBaseURL(cfg), apiKey);
  client.timeout = timeout;
  return client;
}

Status uploadPromptCaptureEvent(apiClient& client, const promptCaptureEvent& event, const std::string& id) {
  client.headers = {{kEventIdHeader, id}};
  promptCaptureResult result;
  return client.post("/api/prompts/capture", encodePromptCaptureRequest(promptCaptureRequestFromEvent(event)),
                     [&](const Json& data) { return decodePromptCaptureResult(data, result); });
}

Status CaptureDelivery::deliverPending(platform::FileClaim& claim, const std::string& line) {
  auto event = decodePromptCaptureEvent(line);
  if (!event) return fail(event.error());
  platform::keepOnTermination(platform::joinPath(dir_, kEventsFile), line, claim.path());
  const Status uploaded = upload(*event, promptCaptureEventId(line));
  platform::deferTermination();
  // An event that could not be kept either stays pending, for a later run.
  if (!uploaded && !appendKeptLine(dir_, line)) return uploaded;
  (void)claim.remove();
  return uploaded;
}

Status CaptureDelivery::upload(const promptCaptureEvent& event, const std::string& id) {
  if (!client_) return fail(client_.error());
  try {
    return uploadPromptCaptureEvent(*client_, event, id);
  } catch (const std::bad_alloc&) {
    // The event itself is small: keeping it still works.
    return fail("out of memory");
  }
}

Status deliverPendingEvent(const std::string& dir, const std::string& id, std::chrono::milliseconds timeout,
                           bool backlog) {
  auto claim = platform::claimFile(pendingEventPath(dir, id), false, false);
  if (!claim) return fail(claim.error());
  if (!*claim) return {};
  auto line = (*claim)->read();
  if (!line) return fail(line.error());
  Result<apiClient> client = promptCaptureClient(timeout);
  CaptureDelivery delivery(dir, client);
  const Status delivered = delivery.deliverPending(**claim, *line);
  if (delivered && backlog && !platform::terminationRequested()) {
    (void)delivery.sendBacklog(kUploaderBacklogBound, false);
  }
  return delivered;
}

CaptureDeliveryReport CaptureDelivery::sendBacklog(std::size_t limit, bool waitForKept) {
  CaptureDeliveryReport report;
  sendPending(limit, report);
  sendKept(limit, waitForKept, report);
  return report;
}

void CaptureDelivery::sendPending(std::size_t limit, CaptureDeliveryReport& report) {
  namespace fs = std::filesystem;
  struct Entry {
    fs::file_time_type at;
    std::string path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(toPath(pendingCaptureFolder(dir_)), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = fromPath(it->path().filename());
    if (!isPendingEventName(name)) continue;
    std::error_code timeError;
    const auto at = it->last_write_time(timeError);
    entries.push_back({at, fromPath(it->path())});
  }
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) { return a.at < b.at; });

  for (const Entry& entry : entries) {
    if (!report.error || report.sent >= limit || platform::terminationRequested()) {
      ++report.left;
      continue;
    }
    auto claim = platform::claimFile(entry.path, false, false);
    if (!claim || !*claim) {
      // Another process is delivering it, or already has.
      if (platform::entryKind(entry.path).value_or(platform::EntryKind::File) != platform::EntryKind::Missing) {
        ++report.left;
      }
      continue;
    }
    auto line = (*claim)->read();
    if (!line || !decodePromptCaptureEvent(*line)) {
      report.warnings.push_back(fmt::format("{} 不是完整的捕获事件，已跳过", entry.path));
      ++report.left;
      continue;
    }
    if (auto s = deliverPending(**claim, *line); s) {
      ++report.sent;
    } else {
      report.error = s;
      ++report.left;
    }
  }
}

void CaptureDelivery::sendKept(std::size_t limit, bool waitForKept, CaptureDeliveryReport& report) {
  const std::string eventsPath = platform::joinPath(dir_, kEventsFile);
  auto text = platform::readFile(eventsPath);
  if (!text) {
    if (!text.error().notFound) report.warnings.push_back(text.error().error.message());
    return;
  }
  // One process at a time goes through the kept events.
  const std::string pending = pendingCaptureFolder(dir_);
  if (!platform::createDirectories(pending, 0700)) return;
  auto lock = platform::claimFile(platform::joinPath(pending, "kept.lock"), true, waitForKept);
  if (!lock || !*lock) return;
  if (waitForKept) {
    // What the process before us sent is in the record now, and perhaps
    // more lines in the file.
    if (auto again = platform::readFile(eventsPath)) text = std::move(again);
  }
  std::unordered_set<std::string> sent = readSentIds(dir_);
  const std::string sentPath = platform::joinPath(dir_, kSentFile);

  std::string_view rest = *text;
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (isBlank(line)) continue;
    auto event = decodePromptCaptureEvent(line);
    if (!event) {
      report.warnings.push_back(fmt::format("{} 第 {} 行不是完整的捕获事件，已跳过", eventsPath, number));
      continue;
    }
    const std::string id = promptCaptureEventId(line);
    if (sent.contains(id)) continue;
    if (!report.error || report.sent >= limit || platform::terminationRequested()) {
      ++report.left;
      continue;
    }
    // A kept event is safe where it is: a termination signal may end the
    // upload at once.
    platform::endOnTermination();
    const Status uploaded = upload(*event, id);
    platform::deferTermination();
    if (!uploaded) {
      report.error = uploaded;
      ++report.left;
      continue;
    }
    ++report.sent;
    sent.insert(id);
    // Were this record lost, the event would go again under the same id.
    (void)platform::appendWithSingleWrite(sentPath, id + "\n", 0600);
  }
}

std::size_t waitingPromptCaptureEvents(const std::string& dir) {
  std::size_t waiting = 0;
  for (const auto& f : platform::listFiles(pendingCaptureFolder(dir))) {
    if (isPendingEventName(f.path)) ++waiting;
  }
  auto text = platform::readFile(platform::joinPath(dir, kEventsFile));
  if (!text) return waiting;
  const std::unordered_set<std::string> sent = readSentIds(dir);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!isBlank(line) && decodePromptCaptureEvent(line) && !sent.contains(promptCaptureEventId(line))) ++waiting;
  }
  return waiting;
}

}  // namespace quorvel
