#pragma once
// A first publish stopped after its library was made (Ctrl-C during the
// push, a dropped connection) is finished by running it again. By then a
// teammate may have cloned the empty library and pushed to it.

#include <string>
#include <vector>

#include "base/error.h"
#include "git/runner.h"

namespace quorvel {

// Run before the push of a publish that found its library made already by
// an earlier run of its own, while the folder has never finished a push there
// (see tracksRemote). When the library's master holds commits this folder
// lacks (a teammate cloned the empty library and pushed), they are fetched
// and merged, unrelated histories allowed. A conflict stops with the commands
// that finish the job: `git add` of the files, then `publishAgain`.
Status joinLibraryHistory(const std::string& dir, const GitCredentials& credentials, const std::string& remote,
                          const std::string& publishAgain);

// Whether the folder's checked-out branch has been pushed to `remote` with
// -u, as a finished publish leaves it.
bool tracksRemote(const std::string& dir, const std::string& remote);

// The publish command line as typed, to be run again: --api-key and its value
// left out (never shown; the next run finds the key where this one did, or it
// is typed again), and --git-name set to `gitName` when that is not empty.
std::string publishAgainCommand(const std::vector<std::string>& args, const std::string& gitName = "");

}  // namespace quorvel
