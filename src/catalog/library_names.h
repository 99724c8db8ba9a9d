#pragma once
// Display names are free text, so two libraries may share one: what publish
// and rename warn of, and what clone says when a name picks more than one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "records/repository.h"

namespace quorvel {

// The warning line (with its line feed) when a library other than the one
// with `gitName` already shows `displayName` (letter case ignored, as a find
// by name ignores it), naming that library's code; none otherwise.
std::optional<std::string> sharedDisplayNameWarning(const std::vector<repository>& list, std::string_view displayName,
                                                    std::string_view gitName);

// How a library is picked out on a command line when its name is shared:
// its code, or its Git name when it has no code.
std::string unambiguousSelector(const repository& entry);

// The failure of a `clone` whose selector names several libraries: each one
// with its code, and the command that clones the first of them by code
// (`destination`, when not empty, kept as its last word).
Error ambiguousCloneSelector(const std::vector<repository>& matches, std::string_view selector,
                             std::string_view destination);

}  // namespace quorvel
