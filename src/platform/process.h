#pragma once
// Child processes. Programs are found on the search path only.
#include <chrono>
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

// A conversation over the standard streams: `input` goes to the child's
// standard input, which stays open (a server reading requests would end on
// its end) while `more` is shown standard output as it arrives; standard
// error goes to the null device. The child is ended when `more` returns false
// (the run then counts as a success) or when `timeout` has passed (a
// failure: "timed out").
Captured runDialogue(const std::string& program, const std::vector<std::string>& args, const RunOptions& options,
                     std::string_view input, std::chrono::milliseconds timeout, const OutputSink& more);

// The environment another process of the user's runs with (NAME=value
// entries); none where the system does not tell (or the process is gone).
std::optional<std::vector<std::string>> processEnvironment(long pid);

// This program's own file, by its absolute path; empty when the system does
// not say.
std::string currentExecutable();

// Runs sharing our standard streams; an error for a start failure or a
// non-zero exit ("exit status N").
Status runInherited(const std::string& program, const std::vector<std::string>& args, const RunOptions& options);

// This program's own file, as an absolute path (links resolved on Linux and
// macOS), for a child that must run this very program again rather than
// whichever one PATH finds first.
// Whether git can start a credential helper given as a command line: git
// runs one through sh, which Git for Windows' smaller builds (and the one
// the Windows tests use) do not have. Elsewhere sh is always there.
bool gitRunsHelperCommands();
Result<std::string> ownProgramPath();

// A file-size limit makes a write fail instead of killing the process, so a
// full quota is an error the program can report (and the capture hook can
// survive). Children get the default back.
void ignoreFileSizeSignal();

}  // namespace quorvel::platform
