#include "platform/detach.h"

namespace quorvel::platform {

// Windows has no fork: a process of its own would have to start this program
// again and be handed the work. Until then the caller does the work itself.
DetachOutcome runDetached(const std::function<void()>&, std::chrono::milliseconds) {
  return DetachOutcome::unavailable;
}

}  // namespace quorvel::platform
