#pragma once
// Child processes. Programs are found on the search path only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::platform {

struct Captured {
  // True when the child started and exited with status 0.
  bool ok = false;
  // "exit status N", or the start failure ("exec: \"git\": ...").
  std::string failure;
  // Standard output and standard error interleaved as written.
  std::string output;
};

struct RunOptions {
  std::string directory;  // empty: the current directory
  // The child's complete environment; when absent it inherits ours.
  std::optional<std::vector<std::string>> environment;
};

// Runs with standard input closed (a read sees end of input) and both output
// streams captured into one buffer.
Captured runCaptured(const std::string& program, const std::vector<std::string>& args, const RunOptions& options);

// As runCaptured, but `more` is shown the output as it arrives (and it is not
// kept in the result). When `more` returns false the child is ended at once
// and the run counts as a success: the caller has what it came for.
using OutputSink = std::function<bool(std::string_view chunk)>;
Captured runStreamed(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
                     const OutputSink& more);

// Runs sharing our standard streams; an error for a start failure or a
// non-zero exit ("exit status N").
Status runInherited(const std::string& program, const std::vector<std::string>& args, const RunOptions& options);

// This program's own file, as an absolute path (links resolved on Linux and
// macOS), for a child that must run this very program again rather than
// whichever one PATH finds first.
Result<std::string> ownProgramPath();

// A file-size limit makes a write fail instead of killing the process, so a
// full quota is an error the program can report (and the capture hook can
// survive). Children get the default back.
void ignoreFileSizeSignal();

}  // namespace quorvel::platform
