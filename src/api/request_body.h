#pragma once
// The bodies of the account and repository calls. The service reads each as a
// map, and a map's keys go out in ascending byte order. Each body is a record
// that names its members once, in that order, in `members()`; `requestBody`
// writes them in that order, and a record whose names do not ascend fails to
// compile. An absent optional member is left out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace quorvel {

template <typename Record, typename Value>
struct BodyMember {
  std::string_view name;
  Value Record::*pointer;
};

template <typename Record, typename Value>
constexpr BodyMember<Record, Value> bodyMember(std::string_view name, Value Record::*pointer) {
  return {name, pointer};
}

namespace body_detail {

template <typename Members>
constexpr bool namesAscend(const Members& members) {
  return std::apply(
      [](const auto&... member) {
        const std::string_view names[] = {member.name...};
        for (std::size_t i = 1; i < sizeof...(member); ++i) {
          if (!(names[i - 1] < names[i])) return false;
        }
        return true;
      },
      members);
}

inline void put(Json& out, std::string_view name, const std::string& value) { out[std::string(name)] = value; }
inline void put(Json& out, std::string_view name, bool value) { out[std::string(name)] = value; }
inline void put(Json& out, std::string_view name, std::int64_t value) { out[std::string(name)] = value; }
inline void put(Json& out, std::string_view name, const std::vector<std::string>& values) {
  Json list = Json::array();
  for (const auto& v : values) list.push_back(v);
  out[std::string(name)] = std::move(list);
}
inline void put(Json& out, std::string_view name, const std::optional<std::string>& value) {
  if (value) put(out, name, *value);
}

}  // namespace body_detail

template <typename Record>
Json requestBody(const Record& record) {
  static_assert(body_detail::namesAscend(Record::members()),
                "a request body names its members in ascending byte order, the order they are sent in");
  Json out = Json::object();
  std::apply([&](const auto&... member) { (body_detail::put(out, member.name, record.*(member.pointer)), ...); },
             Record::members());
  return out;
}

}  // namespace quorvel
