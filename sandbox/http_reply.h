#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvel::sandbox {

// A reply before it meets the HTTP server; Content-Type is one of the headers.
struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace quorvel::sandbox
