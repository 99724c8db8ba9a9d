#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel {

// The trimmed, non-empty comma-separated items; always a list, maybe empty.
std::vector<std::string> splitCSV(std::string_view value);

// Prints `label` (no line break) and reads one line of standard input,
// trimmed. At the end of input the answer is whatever was read, no error.
Result<std::string> promptLine(std::string_view label);
// The same, without echoing typed characters when standard input is a terminal.
Result<std::string> promptSecret(std::string_view label);

// The first value that is not blank, trimmed; "" when there is none.
std::string firstNonEmpty(std::initializer_list<std::string_view> values);

}  // namespace quorvel
