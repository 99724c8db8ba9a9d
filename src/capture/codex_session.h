#pragma once
// What quorvel asks of Codex around a captured session: how to start it so
// that capture is on in that session only, and whether Codex will run the
// capture hook at all.

#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

// Codex's arguments for a captured session: the user's, with --no-daemon in
// front. Codex's interactive mode otherwise runs in (and its hooks inside) a
// background server shared by every Codex of the user, which keeps the
// environment of whichever Codex started it and outlives the session: a
// capture would reach sessions started by hand, or miss its own. An error
// when the user's arguments choose such a server (--remote, or the server
// commands themselves).
Result<std::vector<std::string>> codexCaptureArgs(const std::vector<std::string>& userArgs);

// The sub-command the arguments name (exec, resume, ...); empty for the
// interactive mode.
std::string codexSubcommand(const std::vector<std::string>& args);
bool hasArgument(const std::vector<std::string>& args, const std::string& flag);

enum class HookTrust {
  trusted,
  managed,    // trusted by the policy of whoever manages the machine
  untrusted,  // never reviewed
  modified,   // reviewed, but its definition changed since
  disabled,   // switched off in /hooks
  notListed,  // Codex does not load it (hooks switched off, or not installed)
  unknown,    // Codex could not be asked
};

struct HookTrustReport {
  HookTrust state = HookTrust::unknown;
  std::string folder;  // the folder Codex was asked about
  std::string detail;  // for unknown: why
  bool startFailed = false;
};

// Asks Codex itself, read-only: `codex app-server` answers hooks/list for
// `folder` with each hook's trust status (what its /hooks screen shows).
// Nothing is approved and nothing written; `environment` is Codex's own,
// without capture's variables.
HookTrustReport askCodexHookTrust(const std::string& codex, const std::string& folder,
                                  const std::vector<std::string>& environment);

// What to tell the user before the session when Codex will not run the hook;
// empty when it will. `exec`: the session never asks (codex exec).
std::string hookTrustNotice(const HookTrustReport& report, bool exec);

}  // namespace quorvel
