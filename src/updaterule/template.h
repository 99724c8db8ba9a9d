#pragma once
// The update-rule template as the service sends it, and the one rule for its
// text. Kept apart from the command-line program so other tools can share it.

#include <string>
#include <string_view>

namespace quorvel::updaterule {

struct Template {
  std::string Content;  // JSON key "content"
  std::string Source;   // JSON key "source", left out when empty
};

// Drops one leading byte-order mark, turns CRLF and lone CR into LF, and ends
// the text with a line feed.
std::string NormalizeContent(std::string_view content);

}  // namespace quorvel::updaterule
