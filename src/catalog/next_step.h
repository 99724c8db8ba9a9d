#pragma once
// After git turned a push or a pull down because a teammate's commits came
// first: one line that says what to run next, after git's own words.

#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel {

// `error` with that line added when `gitOutput` shows a push rejected for
// commits the working copy does not have, or a pull that cannot
// fast-forward; `error` as it is otherwise.
Error withNextStep(const Error& error, std::string_view gitOutput, const std::string& remote,
                   const std::string& branch);

// Whether `gitOutput` shows a push turned down for commits that came first.
bool pushRejected(std::string_view gitOutput);

}  // namespace quorvel
