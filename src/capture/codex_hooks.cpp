#include "capture/codex_hooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/text.h"
#include "platform/env.h"
#include "platform/file_replace.h"
#include "platform/fs.h"

namespace quorvel {

namespace {

constexpr const char* kEventName = "UserPromptSubmit";
constexpr std::string_view kHookWords = " capture-hook codex";

bool isSafeUnquoted(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '/';
}

bool hasControl(std::string_view s) {
  for (const unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// sh: a folder of plain characters as it is, else in single quotes (a quote
// inside as '\''), the file name joined right after the closing quote.
std::optional<std::string> posixCommand(std::string_view path) {
  if (!path.starts_with('/') || hasControl(path)) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (path.substr(slash + 1) != "quorvel") return std::nullopt;
  const std::string_view folder = path.substr(0, slash + 1);
  std::string out;
  if (std::ranges::all_of(folder, isSafeUnquoted)) {
    out = folder;
  } else {
    out = "'";
    for (const char c : folder) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += "'";
  }
  return out + "quorvel" + std::string(kHookWords);
}

// PowerShell reads these as quotation marks too, and would end a quoted
// folder at them.
bool isPowerShellQuote(std::string_view s, std::size_t i) {
  if (i + 3 > s.size() || static_cast<unsigned char>(s[i]) != 0xE2 || static_cast<unsigned char>(s[i + 1]) != 0x80) {
    return false;
  }
  const unsigned char c = static_cast<unsigned char>(s[i + 2]);
  return c >= 0x98 && c <= 0x9E;
}

// PowerShell and cmd.exe: the volume (C:\ or \\server\share\) as it is, the
// rest of the folder in double quotes, the file name right after them. The
// text starts with no quote (cmd.exe /C would strip it, PowerShell would take
// a string, not a command), and it holds nothing either shell expands or
// reads as an escape inside double quotes: no $ or ` (PowerShell), no % or !
// (cmd.exe); brackets would be wildcards to PowerShell.
std::optional<std::string> windowsCommand(std::string_view path) {
  if (hasControl(path)) return std::nullopt;
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string name = toLower(std::string(path.substr(slash + 1)));
  if (name != "quorvel.exe" && name != "quorvel") return std::nullopt;
  std::size_t volume = 0;
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    volume = 3;
  } else if (path.starts_with("\\\\")) {
    // \\server\share\: both names plain.
    std::size_t end = 2;
    for (int part = 0; part < 2; ++part) {
      const std::size_t next = path.find_first_of("\\/", end);
      if (next == std::string_view::npos || next == end) return std::nullopt;
      end = next + 1;
    }
    volume = end;
    if (!std::ranges::all_of(path.substr(2, volume - 2), [](char c) { return isSafeUnquoted(c) || c == '\\'; })) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (volume > slash + 1) return std::nullopt;
  const std::string_view rest = path.substr(volume, slash + 1 - volume);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (std::string_view("\"$`%![]").find(rest[i]) != std::string_view::npos || isPowerShellQuote(rest, i)) {
      return std::nullopt;
    }
  }
  std::string out(path.substr(0, volume));
  const bool plain = std::ranges::all_of(rest, [](char c) { return isSafeUnquoted(c) || c == '\\' || c == ':'; });
  if (plain) {
    out += rest;
  } else {
    out += "\"" + std::string(rest) + "\"";
  }
  return out + "quorvel" + std::string(kHookWords);
}

}  // namespace

HookShells hostHookShells() { return platform::pathSeparator() == '\\' ? HookShells::windows : HookShells::posix; }

std::optional<std::string> promptCaptureHookCommandFor(std::string_view programPath, HookShells shells) {
  return shells == HookShells::posix ? posixCommand(programPath) : windowsCommand(programPath);
}

std::optional<std::string> promptCaptureHookProgram(std::string_view command, HookShells shells) {
  if (!command.ends_with(std::string("quorvel") + std::string(kHookWords))) return std::nullopt;
  const std::string_view written = command.substr(0, command.size() - kHookWords.size());
  std::string path;
  if (shells == HookShells::posix) {
    // Exactly the quoting posixCommand writes.
    bool quoted = false;
    for (std::size_t i = 0; i < written.size(); ++i) {
      const char c = written[i];
      if (c == '\'') {
        quoted = !quoted;
      } else if (c == '\\' && !quoted && i + 1 < written.size()) {
        path += written[++i];
      } else if (!quoted && !isSafeUnquoted(c)) {
        return std::nullopt;
      } else {
        path += c;
      }
    }
    if (quoted) return std::nullopt;
  } else {
    for (const char c : written) {
      if (c != '"') path += c;
    }
  }
  if (shells == HookShells::windows) path += ".exe";
  // Only what this program would have written counts.
  if (promptCaptureHookCommandFor(path, shells) != std::string(command)) return std::nullopt;
  return path;
}

Result<std::string> codexHomeDir() {
  if (std::string dir = trim(platform::env("CODEX_HOME")); !dir.empty()) return dir;
  auto home = platform::homeDir();
  if (!home) return fail(home.error());
  return platform::joinPath(*home, ".codex");
}

bool hasQuorvelPromptCaptureHook(const Json& eventHooks) {
  if (!eventHooks.is_array()) return false;
  for (const Json& group : eventHooks) {
    if (!group.is_object()) continue;
    const auto handlers = group.find("hooks");
    if (handlers == group.end() || !handlers->is_array()) continue;
    for (const Json& handler : *handlers) {
      if (!handler.is_object()) continue;
      const auto command = handler.find("command");
      if (command == handler.end() || !command->is_string()) continue;
      if (command->get_ref<const std::string&>().find(kPromptCaptureHookCommand) != std::string::npos) return true;
    }
  }
  return false;
}

namespace {

struct HookDocument {
  std::string path;
  Json doc;
};

// Reads the hook file as the installation does; `create` makes Codex's home
// first.
Result<HookDocument> readHookDocument(bool create) {
  auto home = codexHomeDir();
  if (!home) return fail(home.error());
  if (create) {
    if (auto s = platform::createDirectories(*home, 0700); !s) return fail(s.error());
  }
  HookDocument out{platform::joinPath(*home, "hooks.json"), Json::object()};
  auto content = platform::readFile(out.path);
  if (!content && !content.error().notFound) return fail(content.error().error);
  if (content && !isBlank(*content)) {
    auto parsed = parseJson(*content);
    if (!parsed) return fail(fmt::format("failed to parse {}: {}", out.path, parsed.error().message()));
    // A file holding only null has no document yet; it is filled like an empty one.
    if (parsed->is_object()) {
      // Codex reads every number as floating point; so do we, so a rewrite
      // never changes how Codex sees a value.
      out.doc = numbersAsDoubles(*parsed);
    } else if (!parsed->is_null()) {
      return fail(fmt::format("failed to parse {}: {}", out.path, typeError(*parsed, "object").message()));
    }
  }
  return out;
}

// The UserPromptSubmit array, added when absent.
Result<Json*> promptSubmitHooks(HookDocument& file) {
  auto hooks = file.doc.find("hooks");
  if (hooks == file.doc.end()) {
    hooks = file.doc.emplace("hooks", Json::object()).first;
  } else if (!hooks->is_object()) {
    return fail(fmt::format("{} has invalid hooks field; expected object", file.path));
  }
  auto event = hooks->find(kEventName);
  if (event == hooks->end()) {
    event = hooks->emplace(kEventName, Json::array()).first;
  } else if (!event->is_array()) {
    return fail(fmt::format("{} has invalid {} hooks; expected array", file.path, kEventName));
  }
  return &*event;
}

// Every capture hook handler of the array, in order.
std::vector<Json*> captureHandlers(Json& eventHooks) {
  std::vector<Json*> out;
  for (Json& group : eventHooks) {
    if (!group.is_object()) continue;
    const auto handlers = group.find("hooks");
    if (handlers == group.end() || !handlers->is_array()) continue;
    for (Json& handler : *handlers) {
      if (!handler.is_object()) continue;
      const auto command = handler.find("command");
      if (command == handler.end() || !command->is_string()) continue;
      if (command->get_ref<const std::string&>().find(kPromptCaptureHookCommand) != std::string::npos) {
        out.push_back(&handler);
      }
    }
  }
  return out;
}

Status writeHookDocument(const HookDocument& file) {
  const std::string text = writeJson(sortedKeys(file.doc), JsonStyle::Indent2) + "\n";
  // Many people keep dot files in a repository and link them into place; the
  // rewrite goes to the file the link names, so the link survives.
  return platform::replaceFileAtomically(platform::linkTarget(file.path), text, 0600);
}

// A command that can no longer run the capture hook: the bare name (found
// on whatever PATH Codex has, or in the session's folder by cmd.exe), or the
// path of a program that is gone.
bool isStale(const std::string& command, const std::string& wanted, HookShells shells) {
  if (command == wanted) return false;
  if (trim(command) == kPromptCaptureHookCommand) return true;
  const auto program = promptCaptureHookProgram(command, shells);
  if (!program) return false;
  const auto kind = platform::entryKind(*program);
  return !kind || *kind == platform::EntryKind::Missing;
}

}  // namespace

Result<HookInstallOutcome> ensureCodexPromptCaptureHookCommand(const std::string& command, HookShells shells) {
  auto file = readHookDocument(true);
  if (!file) return fail(file.error());
  auto event = promptSubmitHooks(*file);
  if (!event) return fail(event.error());
  HookInstallOutcome outcome;
  const auto handlers = captureHandlers(**event);
  if (!handlers.empty()) {
    for (Json* handler : handlers) {
      if ((*handler)["command"].get_ref<const std::string&>() == command) return outcome;
    }
    Json& first = *handlers.front();
    const std::string previous = first["command"].get<std::string>();
    if (!isStale(previous, command, shells)) return outcome;
    first["command"] = command;
    outcome.replaced = previous;
  } else {
    Json handler = Json::object();
    handler["type"] = "command";
    handler["command"] = command;
    handler["timeout"] = 10;
    Json group = Json::object();
    group["hooks"] = Json::array({handler});
    (*event)->push_back(std::move(group));
  }
  if (auto s = writeHookDocument(*file); !s) return fail(s.error());
  outcome.written = true;
  return outcome;
}

Result<bool> ensureCodexPromptCaptureHook() {
  auto file = readHookDocument(true);
  if (!file) return fail(file.error());
  auto event = promptSubmitHooks(*file);
  if (!event) return fail(event.error());
  if (hasQuorvelPromptCaptureHook(**event)) return false;
  Json handler = Json::object();
  handler["type"] = "command";
  handler["command"] = kPromptCaptureHookCommand;
  handler["timeout"] = 10;
  Json group = Json::object();
  group["hooks"] = Json::array({handler});
  (*event)->push_back(std::move(group));
  if (auto s = writeHookDocument(*file); !s) return fail(s.error());
  return true;
}

Result<bool> codexPromptCaptureHookInstalled() {
  auto home = codexHomeDir();
  if (!home) return fail(home.error());
  const std::string path = platform::joinPath(*home, "hooks.json");
  auto content = platform::readFile(path);
  if (!content) {
    if (content.error().notFound) return false;
    return fail(content.error().error);
  }
  if (isBlank(*content)) return false;
  auto parsed = parseJson(*content);
  if (!parsed) return fail(fmt::format("failed to parse {}: {}", path, parsed.error().message()));
  if (!parsed->is_object()) return false;
  const auto hooks = parsed->find("hooks");
  if (hooks == parsed->end() || !hooks->is_object()) return false;
  const auto event = hooks->find(kEventName);
  return event != hooks->end() && event->is_array() && hasQuorvelPromptCaptureHook(*event);
}

Result<std::optional<std::string>> installedPromptCaptureHookCommand() {
  auto file = readHookDocument(false);
  if (!file) return fail(file.error());
  const auto hooks = file->doc.find("hooks");
  if (hooks == file->doc.end() || !hooks->is_object()) return std::optional<std::string>();
  const auto event = hooks->find(kEventName);
  if (event == hooks->end() || !event->is_array()) return std::optional<std::string>();
  const auto handlers = captureHandlers(*event);
  if (handlers.empty()) return std::optional<std::string>();
  return std::optional<std::string>((*handlers.front())["command"].get<std::string>());
}

}  // namespace quorvel
