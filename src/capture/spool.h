#pragma once
// How a captured event travels. It is spooled to a pending file of its own
// (masked, mode 0600, in a 0700 folder beside events.jsonl) before any
// upload; the process that claims the file uploads it, or keeps it in
// events.jsonl when the upload fails, and removes the file. A process killed
// on the way leaves the pending file, and a later one delivers it. Kept
// events are sent later by `capture sync` and by uploaders whose own upload
// went through; events.jsonl is only ever appended to, and what was sent from
// it is recorded beside it, in events.sent.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "base/error.h"
#include "capture/hook.h"
#include "platform/claim.h"

namespace quorvel {

// Every upload names its event: a service that honours the header stores an
// event once, however often it arrives.
inline constexpr const char* kEventIdHeader = "Idempotency-Key";
// How many waiting events an uploader sends after its own went through.
inline constexpr std::size_t kUploaderBacklogBound = 50;

// The event's line in events.jsonl, line feed included.
std::string promptCaptureEventLine(const promptCaptureEvent& event);
// The event's id (32 hexadecimal digits). It follows from the line (the line
// feed aside), which holds the capture moment to the nanosecond, so the id
// is made when the event is captured, and a kept line still names the event
// it was spooled as.
std::string promptCaptureEventId(std::string_view line);
// A line of events.jsonl (with or without its line feed) back into an event;
// an error for anything that is not an event with a prompt.
Result<promptCaptureEvent> decodePromptCaptureEvent(std::string_view line);

std::string pendingCaptureFolder(const std::string& dir);
std::string pendingEventPath(const std::string& dir, const std::string& id);
// Writes the line to its pending file atomically: whole, or not there at all.
Status spoolPendingEvent(const std::string& dir, const std::string& line);
// Claims the pending event `id` and delivers it; when it went through and
// `backlog` is set, also sends up to kUploaderBacklogBound waiting events.
// Nothing to do when another process holds the event or has delivered it.
Status deliverPendingEvent(const std::string& dir, const std::string& id, std::chrono::milliseconds timeout,
                           bool backlog);
bool isPromptCaptureEventId(std::string_view text);
// How many events wait in `dir`: pending events (the files named by their
// ids, as sendBacklog sends them), and kept events not sent yet.
std::size_t waitingPromptCaptureEvents(const std::string& dir);

// A client with the service root and key of the environment or the
// configuration file; an error when there is no key.
Result<apiClient> promptCaptureClient(std::chrono::milliseconds timeout);
Status uploadPromptCaptureEvent(apiClient& client, const promptCaptureEvent& event, const std::string& id);

struct CaptureDeliveryReport {
  std::size_t sent = 0;
  // Not sent: after a failed upload, beyond the bound, or held by another
  // process that is delivering it.
  std::size_t left = 0;
  Status error;                       // the first failed upload's
  std::vector<std::string> warnings;  // lines read past
};

class CaptureDelivery {
 public:
  // Without a client (no key) every upload fails with its error.
  CaptureDelivery(std::string dir, Result<apiClient>& client) : dir_(std::move(dir)), client_(client) {}

  // Uploads the claimed pending event, or keeps it in events.jsonl when the
  // upload fails; the pending file goes either way once that is done. A
  // termination signal meanwhile keeps the event.
  Status deliverPending(platform::FileClaim& claim, const std::string& line);
  // The pending events no process holds (oldest first), then the kept events
  // not sent yet (in file order), at most `limit` uploads, stopping at the
  // first that fails. `waitForKept`: wait for another process sending kept
  // events, rather than leave them to it.
  CaptureDeliveryReport sendBacklog(std::size_t limit, bool waitForKept);

 private:
  void sendPending(std::size_t limit, CaptureDeliveryReport& report);
  void sendKept(std::size_t limit, bool waitForKept, CaptureDeliveryReport& report);

  Status upload(const promptCaptureEvent& event, const std::string& id);

  std::string dir_;
  Result<apiClient>& client_;
};

}  // namespace quorvel
