#include "updaterule/template.h"

namespace quorvel::updaterule {

std::string NormalizeContent(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::string out;
  out.reserve(content.size() + 1);
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < content.size() && content[i + 1] == '\n') ++i;
      continue;
    }
    out.push_back(c);
  }
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  return out;
}

}  // namespace quorvel::updaterule
