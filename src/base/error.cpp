/*
 * Formats a service rejection for display, leaving out a code of zero.
 */
#include "base/error.h"

#include <fmt/format.h>

namespace quorvel {

std::string ApiError::text() const {
  if (code != 0) return fmt::format("{} (http={} code={})", msg, status, code);
  return fmt::format("{} (http={})", msg, status);
}

}  // namespace quorvel
