#pragma once
// What a command's --json prints: one document on standard output, with the
// members in the order its documentation lists them, and nothing else there.

#include "base/json.h"

namespace quorvel {

void printJsonDocument(const Json& doc);

}  // namespace quorvel
