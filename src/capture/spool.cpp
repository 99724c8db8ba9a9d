#include "capture/spool.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "api/client.h"
#include "base/digest.h"
#include "base/text.h"
#include "capture/redact.h"
#include "config/config.h"
#include "platform/detach.h"
#include "platform/fs.h"

namespace quorvel {

namespace {

constexpr const char* kEventsFile = "events.jsonl";
constexpr const char* kSentFile = "events.sent";
constexpr const char* kPendingSuffix = ".event";
constexpr const char* kRefusedFile = "events.refused";
// What is read in the capture folder is ours: never through a link, never a
// device or a FIFO that could feed or hold the run without end.
constexpr platform::ReadBounds kOwnFile{.noFollow = true, .regularOnly = true};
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
  (void)platform::forEachLine(platform::joinPath(dir, kSentFile), kOwnFile, kIdLength,
                              [&](std::string_view line, std::size_t, bool tooLong) {
                                if (!tooLong && isPromptCaptureEventId(line)) ids.emplace(line);
                              });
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

Status checkPromptCaptureDir(const std::string& dir) {
  for (const std::string& folder : {dir, pendingCaptureFolder(dir)}) {
    if (auto s = platform::checkOwnFolder(folder); !s) {
      return fail(fmt::format(
          "refusing to use prompt capture folder {}: {}; use a folder of your own (--log-dir or QUORVEL_CAPTURE_DIR)",
          dir, s.error().message()));
    }
  }
  return {};
}

std::string refusedEventsPath(const std::string& dir) { return platform::joinPath(dir, kRefusedFile); }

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
  // Only the service itself may say a prompt is stored: a redirect could
  // turn the upload into a GET elsewhere whose 200 would lose the event.
  client.followRedirects = false;
  promptCaptureResult result;
  return client.post("/api/prompts/capture", encodePromptCaptureRequest(promptCaptureRequestFromEvent(event)),
                     [&](const Json& data) { return decodePromptCaptureResult(data, result); });
}

Result<CaptureDelivery::Sent> CaptureDelivery::deliverPending(platform::FileClaim& claim, const std::string& line) {
  auto event = decodePromptCaptureEvent(line);
  if (!event) return fail(event.error());
  platform::keepOnTermination(platform::joinPath(dir_, kEventsFile), line, claim.path());
  const Result<Sent> sent = send(*event, promptCaptureEventId(line), line);
  platform::deferTermination();
  // An event that could not be kept either stays pending, for a later run.
  if (!sent && !appendKeptLine(dir_, line)) return sent;
  (void)claim.remove();
  return sent;
}

Result<CaptureDelivery::Sent> CaptureDelivery::send(const promptCaptureEvent& event, const std::string& id,
                                                    std::string_view line) {
  const Status uploaded = upload(event, id);
  if (uploaded) return Sent::delivered;
  const Error& error = uploaded.error();
  // The id is in the service already: an earlier upload went through and
  // its answer was lost.
  if (error.api() && error.api()->status == 409) return Sent::delivered;
  if (refusedForGood(error)) {
    std::string kept(withoutLineFeed(line));
    kept += '\n';
    if (platform::appendWithSingleWrite(refusedEventsPath(dir_), kept, 0600)) {
      if (refusal_) refusal_ = fail(error);
      return Sent::setAside;
    }
  }
  return fail(error);
}

Status CaptureDelivery::upload(const promptCaptureEvent& event, const std::string& id) {
  if (!client_) return fail(client_.error());
  try {
    promptCaptureEvent masked = event;
    if (RedactedPrompt again = redactPromptSecrets(event.Prompt); again.redacted) {
      masked.Prompt = std::move(again.text);
      masked.Redacted = true;
    }
    return uploadPromptCaptureEvent(*client_, masked, id);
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
  auto line = (*claim)->read(kLongestEventLine);
  if (!line) return fail(line.error());
  Result<apiClient> client = promptCaptureClient(timeout);
  CaptureDelivery delivery(dir, client);
  const auto delivered = delivery.deliverPending(**claim, *line);
  if (!delivered) return fail(delivered.error());
  if (backlog && !platform::terminationRequested()) (void)delivery.sendBacklog(kUploaderBacklogBound, false);
  return {};
}

CaptureDeliveryReport CaptureDelivery::sendBacklog(std::size_t limit, bool waitForKept) {
  CaptureDeliveryReport report;
  sendPending(limit, report);
  sendKept(limit, waitForKept, report);
  report.refusal = refusal_;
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

  const auto stop = [&] { return !report.error || report.sent >= limit || platform::terminationRequested(); };
  const auto gone = [](const std::string& path) {
    return platform::entryKind(path).value_or(platform::EntryKind::File) == platform::EntryKind::Missing;
  };
  // Held by a live process on the first pass: tried again at the end, when
  // waiting is allowed.
  std::vector<std::string> held;
  for (const Entry& entry : entries) {
    if (stop()) {
      ++report.left;
      continue;
    }
    auto claim = platform::claimFile(entry.path, false, false);
    if (claim && *claim) {
      deliverCounted(**claim, report);
    } else if (!gone(entry.path)) {
      if (claim && heldBound_.count() > 0) {
        held.push_back(entry.path);
      } else {
        ++report.left;
      }
    }
  }
  for (const std::string& path : held) {
    if (stop()) {
      ++report.left;
      continue;
    }
    auto claim = claimWhenFree(path, false);
    if (claim && *claim) {
      deliverCounted(**claim, report);
    } else if (!gone(path)) {
      ++report.left;
      if (claim) ++report.held;
    }
  }
}

void CaptureDelivery::deliverCounted(platform::FileClaim& claim, CaptureDeliveryReport& report) {
  auto line = claim.read(kLongestEventLine);
  if (!line || !decodePromptCaptureEvent(*line)) {
    report.warnings.push_back(fmt::format("{} 不是完整的捕获事件，已跳过", claim.path()));
    ++report.left;
    return;
  }
  const auto sent = deliverPending(claim, *line);
  if (!sent) {
    report.error = fail(sent.error());
    ++report.left;
  } else if (*sent == Sent::setAside) {
    ++report.setAside;
  } else {
    ++report.sent;
  }
}

Result<std::optional<platform::FileClaim>> CaptureDelivery::claimWhenFree(const std::string& path, bool create) {
  for (;;) {
    auto claim = platform::claimFile(path, create, false);
    if (!claim || *claim || heldBound_.count() <= 0 || platform::terminationRequested()) return claim;
    if (!create && platform::entryKind(path).value_or(platform::EntryKind::File) == platform::EntryKind::Missing) {
      return claim;  // its holder delivered it
    }
    const auto now = std::chrono::steady_clock::now();
    if (!deadline_) {
      deadline_ = now + heldBound_;
      if (notice_) notice_();
    }
    if (now >= *deadline_) return claim;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void CaptureDelivery::sendKept(std::size_t limit, bool waitForKept, CaptureDeliveryReport& report) {
  const std::string eventsPath = platform::joinPath(dir_, kEventsFile);
  // Nothing kept: no turn to take.
  if (platform::entryKind(eventsPath).value_or(platform::EntryKind::File) == platform::EntryKind::Missing) return;
  // One process at a time goes through the kept events. Without the turn
  // every kept event not sent yet is left, and said to be.
  const std::string pending = pendingCaptureFolder(dir_);
  Result<std::optional<platform::FileClaim>> lock = std::optional<platform::FileClaim>();
  if (auto made = platform::createDirectories(pending, 0700); !made) {
    lock = fail(made.error());
  } else {
    const std::string lockPath = platform::joinPath(pending, "kept.lock");
    lock = waitForKept && heldBound_.count() > 0 ? claimWhenFree(lockPath, true)
                                                 : platform::claimFile(lockPath, true, waitForKept);
  }
  const bool turn = lock && *lock;
  if (!lock && report.error) report.error = fail(lock.error());
  // Read with the turn held: what the process before us sent is in the
  // record by now.
  std::unordered_set<std::string> sent = readSentIds(dir_);
  const std::string sentPath = platform::joinPath(dir_, kSentFile);

  const auto read = platform::forEachLine(
      eventsPath, kOwnFile, kLongestEventLine, [&](std::string_view line, std::size_t number, bool tooLong) {
        if (tooLong) {
          report.warnings.push_back(
              fmt::format("{} 第 {} 行超过 {} 字节，不是捕获事件，已跳过", eventsPath, number, kLongestEventLine));
          return;
        }
        if (isBlank(line)) return;
        auto event = decodePromptCaptureEvent(line);
        if (!event) {
          report.warnings.push_back(fmt::format("{} 第 {} 行不是完整的捕获事件，已跳过", eventsPath, number));
          return;
        }
        const std::string id = promptCaptureEventId(line);
        if (sent.contains(id)) return;
        if (!turn || !report.error || report.sent >= limit || platform::terminationRequested()) {
          ++report.left;
          if (lock && !turn) ++report.held;
          return;
        }
        // A kept event is safe where it is: a termination signal may end the
        // upload at once.
        platform::endOnTermination();
        const Result<Sent> outcome = send(*event, id, line);
        platform::deferTermination();
        if (!outcome) {
          report.error = fail(outcome.error());
          ++report.left;
          return;
        }
        ++(*outcome == Sent::setAside ? report.setAside : report.sent);
        sent.insert(id);
        // Were this record lost, the event would go again under the same id
        // (or be set aside twice).
        (void)platform::appendWithSingleWrite(sentPath, id + "\n", 0600);
      });
  if (!read && !read.error().notFound && report.error) report.error = fail(read.error().error);
}

Result<PromptCaptureBacklog> promptCaptureBacklog(const std::string& dir) {
  PromptCaptureBacklog backlog;
  for (const auto& f : platform::listFiles(pendingCaptureFolder(dir))) {
    if (isPendingEventName(f.path)) ++backlog.waiting;
  }
  (void)platform::forEachLine(refusedEventsPath(dir), kOwnFile, kLongestEventLine,
                              [&](std::string_view line, std::size_t, bool) { backlog.refused += !isBlank(line); });
  const std::unordered_set<std::string> sent = readSentIds(dir);
  const auto read = platform::forEachLine(
      platform::joinPath(dir, kEventsFile), kOwnFile, kLongestEventLine,
      [&](std::string_view line, std::size_t, bool tooLong) {
        if (!tooLong && !isBlank(line) && decodePromptCaptureEvent(line) && !sent.contains(promptCaptureEventId(line)))
          ++backlog.waiting;
      });
  if (!read && !read.error().notFound) return fail(read.error().error);
  return backlog;
}

}  // namespace quorvel
