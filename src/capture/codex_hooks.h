#pragma once
// Codex's hook file, hooks.json: makes sure the UserPromptSubmit event runs
// `quorvel capture-hook codex`, keeping everything else in the file.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace quorvel {

inline constexpr const char* kPromptCaptureHookCommand = "quorvel capture-hook codex";

// CODEX_HOME (trimmed, relative or absolute), else ~/.codex.
Result<std::string> codexHomeDir();

// True when a group of the UserPromptSubmit array holds a handler whose
// command contains kPromptCaptureHookCommand.
bool hasQuorvelPromptCaptureHook(const Json& eventHooks);

// The shells Codex runs a hook's command with: sh on Linux and macOS; on
// Windows PowerShell (powershell.exe or pwsh.exe -Command) or cmd.exe /C,
// whichever it finds, so there one text must mean the same to both.
enum class HookShells { posix, windows };
HookShells hostHookShells();

// The hook's command naming the program at `programPath` (absolute) by that
// path, so that neither PATH nor the session's folder decides what runs. It
// still contains kPromptCaptureHookCommand: the file name is written as
// `quorvel` right before the words, and only the folder is quoted, in a form
// every shell of `shells` reads back as the same path. None when that cannot
// be done: the file is not called quorvel, the path is not absolute, or it
// holds a character one of the shells would read differently.
std::optional<std::string> promptCaptureHookCommandFor(std::string_view programPath, HookShells shells);
// The program a command of that form names; none for any other command.
std::optional<std::string> promptCaptureHookProgram(std::string_view command, HookShells shells);

struct HookInstallOutcome {
  bool written = false;  // the file was rewritten
  // The command of the entry that was there and was replaced (a bare one, or
  // one naming a program that is gone); empty when a group was added.
  std::string replaced;
};

// Makes the hook file run `command`. An entry that runs the capture hook
// already is kept as it is, unless it names no program by path (the bare
// command) or a program that is no longer there: then its command becomes
// `command` (Codex asks to review it again, its definition has changed).
// Writes as ensureCodexPromptCaptureHook does.
Result<HookInstallOutcome> ensureCodexPromptCaptureHookCommand(const std::string& command, HookShells shells);

// Adds the handler when it is missing. True when the file was written; false
// when the entry was there already (nothing is written). On every error the
// file is left exactly as it was: the new text replaces it atomically, with
// mode 0600.
Result<bool> ensureCodexPromptCaptureHook();

// Whether Codex's hook file runs the capture hook; false when there is no
// file, an error when it cannot be read as Codex would.
Result<bool> codexPromptCaptureHookInstalled();
// The command of the first installed capture hook entry; none when there is none.
Result<std::optional<std::string>> installedPromptCaptureHookCommand();

}  // namespace quorvel
