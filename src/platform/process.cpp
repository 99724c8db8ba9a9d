// What every system shares: a captured run is a streamed run that keeps
// everything it is given.
#include "platform/process.h"

namespace quorvel::platform {

Captured runCaptured(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  std::string output;
  Captured result = runStreamed(program, args, options, [&](std::string_view chunk) {
    output.append(chunk);
    return true;
  });
  result.output = std::move(output);
  return result;
}

}  // namespace quorvel::platform
