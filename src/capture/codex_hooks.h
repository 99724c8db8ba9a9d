#pragma once
// Codex's hook file, hooks.json: makes sure the UserPromptSubmit event runs
// `quorvel capture-hook codex`, keeping everything else in the file.

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace quorvel {

inline constexpr const char* kPromptCaptureHookCommand = "quorvel capture-hook codex";

// CODEX_HOME (trimmed, relative or absolute), else ~/.codex.
Result<std::string> codexHomeDir();

// True when a group of the UserPromptSubmit array holds a handler whose
// command contains kPromptCaptureHookCommand.
bool hasQuorvelPromptCaptureHook(const Json& eventHooks);

// Adds the handler when it is missing. True when the file was written; false
// when the entry was there already (nothing is written). On every error the
// file is left exactly as it was: the new text replaces it atomically, with
// mode 0600.
Result<bool> ensureCodexPromptCaptureHook();

// Whether Codex's hook file runs the capture hook; false when there is no
// file, an error when it cannot be read as Codex would.
Result<bool> codexPromptCaptureHookInstalled();

}  // namespace quorvel
