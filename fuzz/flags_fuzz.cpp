// The flag parser and the interspersed splitter on arbitrary argument lists
// (NUL-separated): no crash, and the splitter loses no argument but "--".
#include <algorithm>

#include "base/text.h"
#include "cli/flags.h"
#include "fuzz_support.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::vector<std::string> args = split(asText(data, size), '\0');
  FlagSet set("fuzz");
  set.stringFlag("name", "x", "a name");
  set.credentialFlag("api-key", "k", "a key");
  set.intFlag("count", 0, "a count");
  set.boolFlag("on", false, "a switch");
  const auto outcome = set.parse(args);
  if (outcome.kind == FlagSet::Outcome::Ok) FUZZ_ASSERT(set.args().size() <= args.size());
  (void)set.listing();

  const SplitArgs s = splitInterspersedFlagArgs(args, {"name", "api-key", "count"});
  // Only a "--" that ends the flags is dropped; one taken as a value stays.
  const std::size_t kept = s.flags.size() + s.positional.size();
  const bool hasDashes = std::find(args.begin(), args.end(), "--") != args.end();
  FUZZ_ASSERT(kept == args.size() || (kept + 1 == args.size() && hasDashes));
  return 0;
}
