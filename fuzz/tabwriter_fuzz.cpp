// The column-aligning writer only ever adds padding: with the spaces taken
// out, the output is the input without its tabs and spaces.
#include "base/tabwriter.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto text = asText(data, size);
  // Vertical tabs, form feeds and the escape byte have meanings of their own.
  if (text.find_first_of("\v\f\xff") != std::string_view::npos) return 0;
  const std::string out = quorvel::alignColumns(text);
  std::string a, b;
  for (char c : text) {
    if (c != ' ' && c != '\t') a.push_back(c);
  }
  for (char c : out) {
    if (c != ' ') b.push_back(c);
  }
  FUZZ_ASSERT(a == b);
  return 0;
}
