#pragma once
// Text on its way to a terminal.
#include <string>
#include <string_view>

namespace quorvel {

// Text as a terminal should show it, inert: control characters (C0 but tab
// and line feed, DEL, C1) and the bidirectional controls that reorder what is
// shown become visible escapes ("\x1b", "\u0085", "\u202e"); everything else,
// invalid bytes included, stays as it is. For text that came from elsewhere
// (the service, git) on its way to a terminal, where ESC, OSC, CR or BS would
// act on the screen instead of being shown.
std::string inertForTerminal(std::string_view s);

}  // namespace quorvel
