#include "catalog/next_step.h"

#include <fmt/format.h>

#include <array>
#include <span>

namespace quorvel {

namespace {

// git's words, in English and in its Chinese translation; in other
// languages no line is added.
bool says(std::string_view output, std::span<const std::string_view> words) {
  for (const std::string_view w : words) {
    if (output.find(w) != std::string_view::npos) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 2> kRejected = {"[rejected]", "[已拒绝]"};
constexpr std::array<std::string_view, 2> kNoFastForward = {"Not possible to fast-forward", "无法快进"};
constexpr std::array<std::string_view, 2> kConflict = {"CONFLICT (", "冲突（"};

}  // namespace

bool pushRejected(std::string_view gitOutput) { return says(gitOutput, kRejected); }

Error withNextStep(const Error& error, std::string_view gitOutput, const std::string& remote,
                   const std::string& branch) {
  std::string line;
  if (says(gitOutput, kRejected)) {
    line = fmt::format("远端 {}/{} 有他人先推送的提交：运行 quorvel pull --merge 合并，再运行 quorvel update", remote,
                       branch);
  } else if (says(gitOutput, kNoFastForward)) {
    line = fmt::format("本地和远端 {}/{} 各有新提交：运行 quorvel pull --merge 合并，解决冲突后运行 quorvel update",
                       remote, branch);
  } else if (says(gitOutput, kConflict)) {
    line = "合并有冲突：改好上面列出的文件（去掉 <<<<<<< 等冲突标记），用 git add 标记已解决，再运行 quorvel update";
  } else {
    return error;
  }
  return Error(error.message() + "\n" + line);
}

}  // namespace quorvel
