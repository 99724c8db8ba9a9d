#include "capture/codex_hooks.h"

#include <fmt/format.h>

#include "base/text.h"
#include "platform/env.h"
#include "platform/file_replace.h"
#include "platform/fs.h"

namespace quorvel {

namespace {

constexpr const char* kEventName = "UserPromptSubmit";

}  // namespace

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

Result<bool> ensureCodexPromptCaptureHook() {
  auto home = codexHomeDir();
  if (!home) return fail(home.error());
  if (auto s = platform::createDirectories(*home, 0700); !s) return fail(s.error());
  const std::string path = platform::joinPath(*home, "hooks.json");

  Json doc = Json::object();
  auto content = platform::readFile(path);
  if (!content && !content.error().notFound) return fail(content.error().error);
  if (content && !isBlank(*content)) {
    auto parsed = parseJson(*content);
    if (!parsed) return fail(fmt::format("failed to parse {}: {}", path, parsed.error().message()));
    // A file holding only null has no document yet; it is filled like an empty one.
    if (parsed->is_object()) {
      // Codex reads every number as floating point; so do we, so a rewrite
      // never changes how Codex sees a value.
      doc = numbersAsDoubles(*parsed);
    } else if (!parsed->is_null()) {
      return fail(fmt::format("failed to parse {}: {}", path, typeError(*parsed, "object").message()));
    }
  }

  auto hooks = doc.find("hooks");
  if (hooks == doc.end()) {
    hooks = doc.emplace("hooks", Json::object()).first;
  } else if (!hooks->is_object()) {
    return fail(fmt::format("{} has invalid hooks field; expected object", path));
  }
  auto event = hooks->find(kEventName);
  if (event == hooks->end()) {
    event = hooks->emplace(kEventName, Json::array()).first;
  } else if (!event->is_array()) {
    return fail(fmt::format("{} has invalid {} hooks; expected array", path, kEventName));
  }
  if (hasQuorvelPromptCaptureHook(*event)) return false;

  Json handler = Json::object();
  handler["type"] = "command";
  handler["command"] = kPromptCaptureHookCommand;
  handler["timeout"] = 10;
  Json group = Json::object();
  group["hooks"] = Json::array({handler});
  event->push_back(std::move(group));

  const std::string text = writeJson(sortedKeys(doc), JsonStyle::Indent2) + "\n";
  // Many people keep dot files in a repository and link them into place; the
  // rewrite goes to the file the link names, so the link survives.
  if (auto s = platform::replaceFileAtomically(platform::linkTarget(path), text, 0600); !s) return fail(s.error());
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

}  // namespace quorvel
