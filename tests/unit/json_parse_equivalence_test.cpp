// parseJson reads well-formed documents with a parser of its own and leaves
// everything else to nlohmann's; either way the result must be nlohmann's,
// down to the number types and the error messages. Checked on many generated
// documents, well-formed and broken.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>

#include "base/json.h"
#include "base/text.h"

using namespace quorvel;

namespace {

Result<Json> nlohmannAlone(std::string_view text) {
  try {
    return Json::parse(sanitizeUtf8(text));
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    if (const auto pos = what.find("] "); what.starts_with("[json.exception") && pos != std::string::npos) {
      what.erase(0, pos + 2);
    }
    return fail(what);
  }
}

// Equal values of equal types all the way down (nlohmann's own == takes 1,
// 1u and 1.0 for the same).
bool identical(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !identical(x.value(), y.value())) return false;
      }
      return true;
    }
    case Json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!identical(a[i], b[i])) return false;
      }
      return true;
    case Json::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default: return a == b;
  }
}

class DocumentMaker {
 public:
  std::string make() {
    std::string out;
    if (chance(10)) out += pick({"\xEF\xBB\xBF", " ", "\n\t "});
    value(out, 0);
    if (chance(10)) out += pick({" ", "\r\n", " x", ",", "}"});
    // Now and then a byte changed, inserted or cut off.
    if (!out.empty() && chance(25)) {
      const std::size_t at = between(0, static_cast<int>(out.size()) - 1);
      switch (between(0, 2)) {
        case 0: out[at] = pick({"\"", "\\", "{", "]", ",", ":", "0", "\x01", "\xff", "e"})[0]; break;
        case 1: out.insert(at, pick({"\"", "\\u", "-", ".", " ", "\n", "\xC3"})); break;
        default: out.resize(at); break;
      }
    }
    return out;
  }

 private:
  void value(std::string& out, int depth) {
    switch (between(0, depth > 4 ? 3 : 5)) {
      case 0: out += pick({"true", "false", "null"}); break;
      case 1: number(out); break;
      case 2:
      case 3: string(out); break;
      case 4: {
        out += '[';
        for (int n = between(0, 4), i = 0; i < n; ++i) {
          if (i > 0) out += pick({",", " , ", ",\n", ",\f"});
          value(out, depth + 1);
        }
        out += ']';
        break;
      }
      default: {
        out += pick({"{", "{ "});
        for (int n = between(0, 5), i = 0; i < n; ++i) {
          if (i > 0) out += pick({",", ", ", "\n,"});
          // A few names repeat on purpose.
          out += pick({"\"id\"", "\"name\"", "\"code\"", "\"data\"", "\"\"", "\"na\\u006de\"", "\"名\""});
          out += pick({":", " : ", ":\t"});
          value(out, depth + 1);
        }
        out += '}';
      }
    }
  }

  void number(std::string& out) {
    out += pick({"0", "-0", "7", "-7", "42", "01", "-", "1.5", "-0.0", "0.1", "1e3", "1E-3", "2.5e+10", "1.", ".5",
                 "9223372036854775807", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
                 "18446744073709551616", "123456789012345678901234567890", "1e400", "-1e400", "1e-400", "5e-324",
                 "0.30000000000000004", "1.7976931348623157e308", "2.2250738585072014e-308", "3.14159", "1e", "+1"});
  }

  void string(std::string& out) {
    out += '"';
    for (int n = between(0, 6), i = 0; i < n; ++i) {
      out += pick({"abc", " ", "中文", "\\n", "\\\"", "\\\\", "\\/", "\\b\\f\\r\\t", "\\u0041", "\\u00e9", "\\u0000",
                   "\\ud83d\\ude00", "\\ud83d", "\\ude00", "\\uD83D\\uDE00x", "\\u12", "\\x", "\t", "\x7f", "\xff",
                   "\xE2\x80\xA8", std::string(300, 'x')});
    }
    out += '"';
  }

  bool chance(int percent) { return between(1, 100) <= percent; }
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  std::string pick(std::initializer_list<std::string> options) {
    return *(options.begin() + between(0, static_cast<int>(options.size()) - 1));
  }
  std::mt19937 random_{8675309};
};

TEST(JsonParseEquivalence, SameAsNlohmannAlone) {
  DocumentMaker maker;
  int wellFormed = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = maker.make();
    const Result<Json> want = nlohmannAlone(text);
    const Result<Json> got = parseJson(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (want) {
      ++wellFormed;
      ASSERT_TRUE(identical(*got, *want)) << text << "\n got: " << got->dump() << "\nwant: " << want->dump();
    } else {
      ASSERT_EQ(got.error().message(), want.error().message()) << text;
    }
  }
  // Both kinds were tried in numbers.
  EXPECT_GT(wellFormed, 5000);
  EXPECT_LT(wellFormed, 19000);
}

TEST(JsonParseEquivalence, DeepNestingAndRepeatedNames) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  ASSERT_TRUE(parseJson(deep));
  EXPECT_TRUE(identical(*parseJson(deep), *nlohmannAlone(deep)));
  const auto repeated = parseJson(R"({"a":1,"b":2,"a":{"c":3}})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->dump(), R"({"a":{"c":3},"b":2})");
}

}  // namespace
