#pragma once
// JSON in and out. Reading: nlohmann's DOM with members kept in document
// order, plus helpers that decode records the way the service's peers expect
// (unknown keys ignored, keys matched ignoring letter case with an exact match
// first, null leaves a member unchanged, a wrong type is an error). Writing:
// our own writer, because the bytes are fixed exactly.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel {

using Json = nlohmann::ordered_json;

// Parses one JSON value; trailing text is an error. Invalid UTF-8 inside the
// text is read as U+FFFD rather than refused.
Result<Json> parseJson(std::string_view text);

// Empties a document from the leaves up. The library's own teardown of an
// array or object first moves every member into a scratch list, memory in
// proportion to the document; this takes none, so dropping a huge reply
// cannot fail when memory is short (a failure there would end the program,
// as destructors may not throw).
void releaseJson(Json& value) noexcept;

// Releases a document when the scope ends, however it ends.
class JsonRelease {
 public:
  explicit JsonRelease(Json* value) : value_(value) {}
  ~JsonRelease() {
    if (value_ != nullptr) releaseJson(*value_);
  }
  JsonRelease(const JsonRelease&) = delete;
  JsonRelease& operator=(const JsonRelease&) = delete;

 private:
  Json* value_;
};

enum class JsonStyle { Compact, Indent2 };

// Members in the order the value holds them; <, >, & and U+2028/U+2029
// escaped; invalid UTF-8 as \ufffd; floats in shortest round-trip form.
std::string writeJson(const Json& value, JsonStyle style = JsonStyle::Compact);
void appendJsonString(std::string& out, std::string_view s);

// Returns a copy whose objects, at every level, list their members in
// ascending byte order of the names.
Json sortedKeys(const Json& value);

// Every number turned into a double (for documents whose numbers are read as
// floating point, so they are written back in the same form).
Json numbersAsDoubles(const Json& value);

std::string jsonTypeName(const Json& v);

// Record decoding. Calls assign(index, value) for each member of `object`
// whose name matches keys[index] (exact first, then ignoring case). The
// object itself must be an object or null (null assigns nothing).
template <typename Assign>
Status decodeMembers(const Json& object, std::string_view typeName, std::initializer_list<std::string_view> keys,
                     Assign&& assign);

Status decodeString(const Json& v, std::string& out, std::string_view field);
Status decodeBool(const Json& v, bool& out, std::string_view field);
Status decodeInt(const Json& v, std::int64_t& out, std::string_view field);
Status decodeDouble(const Json& v, double& out, std::string_view field);
Status decodeStringList(const Json& v, std::vector<std::string>& out, std::string_view field);

// Index of the key that `name` selects, or -1.
int matchKey(std::initializer_list<std::string_view> keys, std::string_view name);
Error typeError(const Json& v, std::string_view typeName);

template <typename Assign>
Status decodeMembers(const Json& object, std::string_view typeName, std::initializer_list<std::string_view> keys,
                     Assign&& assign) {
  if (object.is_null()) return {};
  if (!object.is_object()) return fail(typeError(object, typeName));
  // A member of the wrong type does not stop the others from being read; the
  // first such fault is reported once all members are done.
  Status first;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const int index = matchKey(keys, it.key());
    if (index < 0) continue;
    if (auto s = assign(index, it.value()); !s && first) first = s;
  }
  return first;
}

}  // namespace quorvel
