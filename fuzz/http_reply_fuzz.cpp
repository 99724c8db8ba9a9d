// Replies as the built-in HTTP client reads them off the wire: any bytes give
// a reply or an error, never a crash, and the result does not depend on how
// the bytes were split into reads.
#include <algorithm>

#include "api/transports.h"
#include "fuzz_support.h"

using namespace quorvel;

namespace {

struct Outcome {
  bool ok = false;
  int status = 0;
  std::string statusText, body, error;
  std::optional<std::string> location;
  bool operator==(const Outcome&) const = default;
};

// The first byte picks the read sizes; the rest is what the server sent.
Outcome readWith(std::string_view wire, std::size_t piece, const std::string& method) {
  std::size_t at = 0;
  const ReadSome source = [&](char* into, std::size_t size) -> Result<std::size_t> {
    const std::size_t n = std::min({size, piece, wire.size() - at});
    std::copy_n(wire.data() + at, n, into);
    at += n;
    return n;
  };
  Outcome o;
  auto reply = readPlainReply(source, method);
  o.ok = reply.has_value();
  if (reply) {
    o.status = reply->response.status;
    o.statusText = reply->response.statusText;
    o.body = reply->response.body;
    o.location = reply->location;
  } else {
    o.error = reply.error().message();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 7;
  const std::string method = data[0] & 0x80 ? "HEAD" : "GET";
  const std::string_view wire = asText(data + 1, size - 1);
  const Outcome whole = readWith(wire, wire.size() + 1, method);
  FUZZ_ASSERT(whole == readWith(wire, piece, method));
  if (whole.ok) {
    FUZZ_ASSERT(whole.status >= 200 || whole.status == 101 || whole.status < 100);
    FUZZ_ASSERT(whole.body.size() <= wire.size());
  }
  return 0;
}
