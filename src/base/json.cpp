#include "base/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "base/text.h"

namespace quorvel {

namespace {

// How deeply a parsed document may nest arrays and objects: the walks over
// a document (writing, sorting, converting) recurse, and must fit the
// smallest stack we run on (1 MiB on Windows).
constexpr int kMaxJsonDepth = 512;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, if there is one.
std::optional<unsigned> escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int h = hexValue(text[i]);
    if (h < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(h);
  }
  return unit;
}

// What the library parser is given, prepared. Every walk over
// a parsed document recurses, so nesting beyond kMaxJsonDepth is refused here,
// before any walk could run out of stack. And an escaped surrogate without its
// partner reads as U+FFFD, as other decoders of these documents read it,
// instead of failing the whole document.
struct Prepared {
  std::optional<std::string> rewritten;
  std::optional<std::size_t> tooDeepAt;
};

Prepared prepareForLibrary(std::string_view text) {
  Prepared out;
  std::size_t copied = 0;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
      } else if (c == '[' || c == '{') {
        if (++depth > kMaxJsonDepth) {
          out.tooDeepAt = i;
          return out;
        }
      } else if (c == ']' || c == '}') {
        --depth;
      }
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const auto unit = escapedUnit(text, i);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      ++i;  // the escaped character
      continue;
    }
    if (*unit <= 0xDBFF) {
      if (const auto low = escapedUnit(text, i + 6); low && *low >= 0xDC00 && *low <= 0xDFFF) {
        i += 11;
        continue;
      }
    }
    if (!out.rewritten) out.rewritten.emplace();
    out.rewritten->append(text.substr(copied, i - copied));
    out.rewritten->append("\\ufffd");
    copied = i + 6;
    i += 5;
  }
  if (out.rewritten) out.rewritten->append(text.substr(copied));
  return out;
}

// "line L, column C" of the byte at `offset`, both counted from 1.
std::string placeOf(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = before.size() - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  return fmt::format("line {}, column {}", line, column);
}

Result<Json> parseWithLibrary(std::string_view text) {
  Prepared prepared = prepareForLibrary(text);
  if (prepared.tooDeepAt) {
    return fail(fmt::format("parse error at {}: nested deeper than {} levels", placeOf(text, *prepared.tooDeepAt),
                            kMaxJsonDepth));
  }
  const std::string_view source = prepared.rewritten ? std::string_view(*prepared.rewritten) : text;
  // Built into a value we hold rather than by Json::parse: when memory runs
  // out half-way, the library would drop its partial document with its own
  // teardown, which itself needs memory and so ends the program.
  Json root;
  try {
    nlohmann::detail::json_sax_dom_parser<Json> builder(root, true);
    Json::sax_parse(source.begin(), source.end(), &builder);
  } catch (...) {
    releaseJson(root);
    throw;
  }
  return root;
}

}  // namespace

void releaseJson(Json& value) noexcept {
  // Parsed documents nest at most kMaxJsonDepth deep, so recursion is safe.
  if (!value.is_structured()) return;
  for (auto& member : value) releaseJson(member);
  value.clear();
}

Result<Json> parseJson(std::string_view text) {
  std::string sanitized;
  if (!isValidUtf8(text)) {
    sanitized = sanitizeUtf8(text);
    text = sanitized;
  }
  try {
    return parseWithLibrary(text);
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    // The line and column say where; the text itself never goes into the
    // message, since it may be a key pasted into a configuration file or a
    // prompt: the library quotes what it last read, or the number it could
    // not hold. It counts a line break as the start of the next line, so the
    // place is named again from the byte it stopped at: a break inside a
    // string is reported on the line it ends.
    if (const auto quoted = what.find("; last read: "); quoted != std::string::npos) what.erase(quoted);
    if (what.starts_with("number overflow parsing ")) what = "number overflow";
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e);
        parse != nullptr && what.starts_with("parse error at line ")) {
      const std::size_t colon = what.find(": ");
      const std::string cause = colon == std::string::npos ? std::string() : what.substr(colon);
      what = "parse error at " + placeOf(text, parse->byte == 0 ? 0 : parse->byte - 1) + cause;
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
    case Json::value_t::discarded: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: appendFloat(out, v.get<double>()); return;
    case Json::value_t::string: appendJsonString(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::binary: out += "null"; return;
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
