// The JSON writer: what it writes, compact or indented, parses back to the
// same value.
#include "base/json.h"
#include "fuzz_support.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto value = parseJson(asText(data, size));
  if (!value) return 0;
  for (const auto style : {JsonStyle::Compact, JsonStyle::Indent2}) {
    const std::string written = writeJson(*value, style);
    auto back = parseJson(written);
    FUZZ_ASSERT(back);
    FUZZ_ASSERT(*back == *value);
    FUZZ_ASSERT(written.find('<') == std::string::npos && written.find('&') == std::string::npos);
  }
  return 0;
}
