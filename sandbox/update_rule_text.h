#pragma once

#include <string>

namespace quorvel::sandbox {

// The maintenance guide handed out as UPDATE-RULE.md, with CRLF line ends as
// the service stores it (clients normalise them).
std::string defaultUpdateRule();

}  // namespace quorvel::sandbox
