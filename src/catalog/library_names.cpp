#include "catalog/library_names.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/text.h"

namespace quorvel {

std::optional<std::string> sharedDisplayNameWarning(const std::vector<repository>& list, std::string_view displayName,
                                                    std::string_view gitName) {
  for (const auto& entry : list) {
    if (entry.gitName() == gitName || !equalFold(entry.displayName(), displayName)) continue;
    return fmt::format(
        "quorvel: warning: 名称 {} 已被另一个文档库使用（代码 {}）；按名称 clone 时要从两者中选一个，可用 quorvel "
        "rename 换个名称\n",
        displayName, unambiguousSelector(entry));
  }
  return std::nullopt;
}

std::string unambiguousSelector(const repository& entry) { return entry.Code.empty() ? entry.gitName() : entry.Code; }

Error ambiguousCloneSelector(const std::vector<repository>& matches, std::string_view selector,
                             std::string_view destination) {
  std::string text =
      fmt::format("{} names {} document libraries; clone one by its code:", quote(selector), matches.size());
  for (const auto& entry : matches) {
    text += fmt::format("\n  {}  {}  (Git name {})", unambiguousSelector(entry), entry.displayName(), entry.gitName());
  }
  // Formatted rather than added to a literal: GCC 12 at -O3 takes the
  // latter for an overlapping copy (-Wrestrict) in the Windows build.
  std::string command = fmt::format("quorvel clone {}", shellWord(unambiguousSelector(matches.front())));
  if (!destination.empty()) command += fmt::format(" {}", shellWord(destination));
  text += fmt::format("\n例如：{}", command);
  return Error(text);
}

}  // namespace quorvel
