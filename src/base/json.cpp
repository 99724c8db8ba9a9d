#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"

namespace quorvel {

namespace {

// A parser for well-formed documents, several times faster than nlohmann's
// on long replies (a listing of thousands of libraries, a long prompt): it
// copies string runs whole and builds each value in place. It gives up, and
// leaves the text to nlohmann, on anything it does not handle exactly as
// nlohmann would: every error (so that messages stay nlohmann's), a byte
// order mark, numbers out of range, deep nesting. What it does return is
// the value nlohmann returns: members in document order, a repeated name
// keeping its first place and its last value, integers as signed when
// negative and unsigned otherwise, other numbers as doubles.
class CommonJsonParser {
 public:
  explicit CommonJsonParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> parse() {
    Json value;
    skipSpace();
    if (!parseValue(value, 0)) return std::nullopt;
    skipSpace();
    if (p_ != end_) return std::nullopt;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 200;

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool take(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool parseValue(Json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return parseObject(out, depth);
      case '[': return parseArray(out, depth);
      case '"': {
        std::string s;
        if (!parseString(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': out = true; return take("true");
      case 'f': out = false; return take("false");
      case 'n': out = nullptr; return take("null");
      default: return parseNumber(out);
    }
  }

  bool parseObject(Json& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    // The members are gathered in a list kept for this depth and moved into
    // the object at the end, which then holds them in one allocation.
    auto& members = pending_[static_cast<std::size_t>(depth)];
    members.clear();
    skipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      out = Json::object();
      return true;
    }
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      std::string name;
      if (!parseString(name)) return false;
      skipSpace();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skipSpace();
      // A repeated name keeps its first place; its value is replaced.
      auto slot = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
      if (slot == members.end()) slot = members.emplace(members.end(), std::move(name), Json());
      if (!parseValue(slot->second, depth + 1)) return false;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        Json::object_t object;
        object.reserve(members.size());
        for (auto& [key, member] : members) object.emplace_back(std::move(key), std::move(member));
        members.clear();
        out = Json(std::move(object));
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skipSpace();
    }
  }

  bool parseArray(Json& out, int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      items.emplace_back();
      if (!parseValue(items.back(), depth + 1)) return false;
      skipSpace();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skipSpace();
    }
  }

  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool parseHex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(p_[i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    p_ += 4;
    return true;
  }

  // The text is valid UTF-8 already; bytes from 0x80 up are copied as they are.
  bool parseString(std::string& out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (++p_ == end_) return false;
      switch (*p_++) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp;
          if (!parseHex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!parseHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  bool parseNumber(Json& out) {
    const char* start = p_;
    const auto digits = [&] {
      const char* from = p_;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ - from;
    };
    const bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (digits() == 0) {
      return false;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (digits() == 0) return false;
      integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (digits() == 0) return false;
      integral = false;
    }
    // A digit right after a leading zero ("01") is an error.
    if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return false;
    std::from_chars_result r{};
    if (integral && negative) {
      std::int64_t v = 0;
      r = std::from_chars(start, p_, v);
      out = v;
    } else if (integral) {
      std::uint64_t v = 0;
      r = std::from_chars(start, p_, v);
      out = v;
    } else {
      double v = 0;
      r = std::from_chars(start, p_, v);
      out = v;
    }
    return r.ec == std::errc() && r.ptr == p_;
  }

  const char* p_;
  const char* end_;
  // One list per depth, made up front so that none of them ever moves.
  std::vector<std::vector<std::pair<std::string, Json>>> pending_{kMaxDepth + 1};
};

}  // namespace

Result<Json> parseJson(std::string_view text) {
  try {
    if (isValidUtf8(text)) {
      if (auto value = CommonJsonParser(text).parse()) return std::move(*value);
      return Json::parse(text.begin(), text.end());
    }
    const std::string clean = sanitizeUtf8(text);
    if (auto value = CommonJsonParser(clean).parse()) return std::move(*value);
    return Json::parse(clean);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    return fail(what);
  }
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendFloat(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  // The shortest digits that read back as the same double, written out in
  // full for ordinary magnitudes and with an exponent for tiny or huge ones.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const std::size_t e = sci.find('e');
  const bool negative = sci[0] == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  const int exp10 = std::stoi(sci.substr(e + 1));
  const double a = std::fabs(f);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // d.ddde±x, with at least one exponent digit ("1e-7", "1e+21").
    if (negative) out.push_back('-');
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += exp10 < 0 ? "e-" : "e+";
    out += std::to_string(exp10 < 0 ? -exp10 : exp10);
    return;
  }
  if (negative) out.push_back('-');
  const int point = exp10 + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
}

void writeValue(std::string& out, const Json& v, JsonStyle style, int depth) {
  const auto newline = [&](int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      appendFloat(out, v.get<double>());
      return;
    case Json::value_t::string:
      appendJsonString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        if (style == JsonStyle::Indent2) newline(depth + 1);
        writeValue(out, item, style, depth + 1);
      }
      if (style == JsonStyle::Indent2) newline(depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (style == JsonStyle::Indent2) newline(depth + 1);
        appendJsonString(out, it.key());
        out.push_back(':');
        if (style == JsonStyle::Indent2) out.push_back(' ');
        writeValue(out, it.value(), style, depth + 1);
      }
      if (style == JsonStyle::Indent2) newline(depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    std::size_t len;
    bool valid;
    const char32_t cp = decodeRune(s, i, len, valid);
    if (!valid) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      start = i += len;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out.append(s.substr(start, i - start));
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      start = i += len;
      continue;
    }
    i += len;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

std::string writeJson(const Json& value, JsonStyle style) {
  std::string out;
  writeValue(out, value, style, 0);
  return out;
}

Json sortedKeys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sortedKeys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, const Json*>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [key, v] : members) out[key] = sortedKeys(*v);
  return out;
}

Json numbersAsDoubles(const Json& value) {
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? Json(static_cast<double>(value.get<std::uint64_t>()))
                                      : Json(static_cast<double>(value.get<std::int64_t>()));
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(numbersAsDoubles(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = numbersAsDoubles(it.value());
    return out;
  }
  return value;
}

std::string jsonTypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
  }
}

Error typeError(const Json& v, std::string_view typeName) {
  return Error(fmt::format("json: cannot unmarshal {} into value of type {}", jsonTypeName(v), typeName));
}

int matchKey(std::initializer_list<std::string_view> keys, std::string_view name) {
  int i = 0;
  for (const auto k : keys) {
    if (k == name) return i;
    ++i;
  }
  i = 0;
  for (const auto k : keys) {
    if (equalFold(k, name)) return i;
    ++i;
  }
  return -1;
}

namespace {
Error fieldError(const Json& v, std::string_view field, std::string_view type) {
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", jsonTypeName(v), field, type));
}
}  // namespace

Status decodeString(const Json& v, std::string& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail(fieldError(v, field, "string"));
  out = v.get<std::string>();
  return {};
}

Status decodeBool(const Json& v, bool& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return fail(fieldError(v, field, "bool"));
  out = v.get<bool>();
  return {};
}

Status decodeInt(const Json& v, std::int64_t& out, std::string_view field) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(u);
      return {};
    }
  }
  return fail(fieldError(v, field, "int"));
}

Status decodeDouble(const Json& v, double& out, std::string_view field) {
  if (v.is_null()) return {};
  if (!v.is_number()) return fail(fieldError(v, field, "float64"));
  out = v.get<double>();
  return {};
}

Status decodeStringList(const Json& v, std::vector<std::string>& out, std::string_view field) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return fail(fieldError(v, field, "[]string"));
  std::vector<std::string> items;
  for (const auto& item : v) {
    std::string s;
    if (!item.is_null() && !item.is_string()) return fail(fieldError(item, field, "string"));
    if (item.is_string()) s = item.get<std::string>();
    items.push_back(std::move(s));
  }
  out = std::move(items);
  return {};
}

}  // namespace quorvel
