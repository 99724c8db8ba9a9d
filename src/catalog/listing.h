#pragma once
// The catalogue as `list` and the interactive choice of `clone` print it, and
// the reading of the number the user picks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "records/repository.h"

namespace quorvel {

// Plain repositories, one numbered line each; the names are padded by
// characters, not bytes. Descriptions are shown as listed (only trimmed).
// On a terminal (`rule` displayColumns) they line up by columns instead.
std::string formatRepositories(const std::vector<repository>& repos, CellWidth rule = CellWidth::codePoints);

// Document libraries as an aligned table: number, code, display name,
// description. Expects entries already normalised.
std::string formatSOPRepositories(const std::vector<repository>& repos, CellWidth rule = CellWidth::codePoints);

// The trimmed answer as a decimal integer with an optional sign; nullopt for
// anything else, an out-of-range number included. Range checks are the
// caller's.
std::optional<long long> parseSelection(std::string_view answer);

}  // namespace quorvel
