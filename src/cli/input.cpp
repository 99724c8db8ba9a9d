/*
 * Turns raw user text into clean values. Both prompts go through one helper and differ only in the
 * `hidden` argument; a failed read is passed on to the caller.
 */
#include "cli/input.h"

#include "base/text.h"
#include "platform/terminal.h"

namespace quorvel {

std::vector<std::string> splitCSV(std::string_view value) {
  std::vector<std::string> out;
  for (const auto& piece : split(value, ',')) {
    std::string item = trim(piece);
    // Trimming comes before the test, so "a, ,b," gives "a" and "b": a blank piece is dropped like
    // an empty one.
    if (!item.empty()) out.push_back(std::move(item));
  }
  return out;
}

namespace {

Result<std::string> prompt(std::string_view label, bool hidden) {
  platform::writeStdout(label);
  auto line = platform::readStdinLine(hidden);
  if (!line) return fail(line.error());
  return trim(line->text);
}

}  // namespace

Result<std::string> promptLine(std::string_view label) { return prompt(label, false); }
Result<std::string> promptSecret(std::string_view label) { return prompt(label, true); }

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (const auto v : values) {
    std::string t = trim(v);
    if (!t.empty()) return t;
  }
  return {};
}

}  // namespace quorvel
