#include "capture/redact.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include <re2/re2.h>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define QUORVEL_REDACT_SSE2 1
#endif

#include "base/text.h"

namespace quorvel {

namespace {

// The rules, in the order they apply. The order matters: a bearer credential
// or a key that stands as the value of an assignment is masked whole by the
// earlier rule, before the prefix rules could keep the prefix visible.
//
// RE2 already has the conventions these rules are written for: leftmost-first
// alternation, \s as exactly tab, LF, FF, CR and space (no vertical tab), an
// ASCII \b, and negated classes that match a line feed.
enum RuleIndex { kPrivateKey, kBearer, kAssignment, kVendorKey, kServiceKey, kRuleCount };

std::string literalRewrite(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string patternText(int rule) {
  switch (rule) {
    case kPrivateKey:
      return R"((?is)-----BEGIN [a-z0-9 ]*PRIVATE KEY-----.*?-----END [a-z0-9 ]*PRIVATE KEY-----)";
    case kBearer: return R"((?i)(authorization\s*:\s*bearer\s+)[^\s"'`]+)";
    case kAssignment:
      return R"((?i)\b(api[_-]?key|token|secret|password|passwd|pwd)\b(\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s,;]+))";
    case kVendorKey: return R"(\b)" + RE2::QuoteMeta(QUORVEL_VENDOR_KEY_PREFIX) + R"([A-Za-z0-9_-]{16,}\b)";
    default: return R"(\b)" + RE2::QuoteMeta(QUORVEL_SERVICE_KEY_PREFIX) + R"([A-Za-z0-9_-]{8,}\b)";
  }
}

// RE2 rewrite syntax: \1, \2, and \\ for a backslash.
std::string rewriteText(int rule) {
  switch (rule) {
    case kPrivateKey: return "[REDACTED_PRIVATE_KEY]";
    case kBearer: return R"(\1[REDACTED])";
    case kAssignment: return R"(\1\2[REDACTED])";
    case kVendorKey: return literalRewrite(QUORVEL_VENDOR_KEY_PREFIX) + "[REDACTED]";
    default: return literalRewrite(QUORVEL_SERVICE_KEY_PREFIX) + "[REDACTED]";
  }
}

// Each rule is compiled the first time a prompt could hold a match for it:
// most prompts hold none, and the hook then compiles nothing.
const RE2& pattern(int rule) {
  static std::unique_ptr<RE2> compiled[kRuleCount];
  static std::once_flag once[kRuleCount];
  std::call_once(once[rule], [rule] {
    RE2::Options options;
    options.set_log_errors(false);
    compiled[rule] = std::make_unique<RE2>(patternText(rule), options);
  });
  return *compiled[rule];
}

// --- Finding where a match could start ---------------------------------
//
// Running every rule's expression over the whole prompt costs a full pass
// of RE2 each, and the rules that begin with \b cannot use RE2's literal
// prefix search. Instead each rule has a cheap scan for the places a match
// could begin (a superset of them), and RE2 is asked, anchored, only there.
// The leftmost place where the anchored match succeeds is where RE2's own
// unanchored search would have found its match, and the anchored match is
// the same one; so the result is exactly that of RE2::GlobalReplace.

constexpr std::size_t npos = std::string_view::npos;

bool isRe2Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `lower` is lower-case ASCII; compares without regard to ASCII case.
bool equalsIgnoringAsciiCase(std::string_view text, std::size_t at, std::string_view lower) {
  if (at > text.size() || text.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (asciiLower(text[at + i]) != lower[i]) return false;
  }
  return true;
}

// Under (?i), RE2 also matches the Kelvin sign for k and the long s for s:
// the only characters outside ASCII that case-fold to an ASCII letter. The
// keyword scans below compare ASCII only, so a prompt holding either one
// goes the plain way: RE2::GlobalReplace over the whole text. So does a key
// rule whose prefix is configured empty (a match could begin anywhere).
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
constexpr std::string_view kLongS = "\xC5\xBF";

// The first place at or after `from` that holds `literal` (not empty).
std::size_t findLiteral(std::string_view text, std::string_view literal, std::size_t from) {
  const std::size_t n = text.size(), m = literal.size();
  if (from > n || n - from < m) return npos;
  std::size_t i = from;
#ifdef QUORVEL_REDACT_SSE2
  // Sixteen places at a time: those whose first and last bytes both agree
  // with the literal's are compared in full.
  const __m128i first = _mm_set1_epi8(literal.front()), last = _mm_set1_epi8(literal.back());
  for (; n - i >= m - 1 + 16; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + m - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (std::memcmp(text.data() + at + 1, literal.data() + 1, m - 1) == 0) return at;
    }
  }
#endif
  return text.find(literal, i);
}

// The next byte at or after `from` that a candidate scan stops at: ':' and
// '=' (the separators of the keyword rules) and the lead bytes of the Kelvin
// sign and the long s.
std::size_t findInteresting(std::string_view text, std::size_t from) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
#ifdef QUORVEL_REDACT_SSE2
  const __m128i colon = _mm_set1_epi8(':'), equals = _mm_set1_epi8('=');
  const __m128i kelvin = _mm_set1_epi8(static_cast<char>(0xE2)), longS = _mm_set1_epi8(static_cast<char>(0xC5));
  for (; i < n && n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, equals)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, kelvin), _mm_cmpeq_epi8(v, longS)));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == ':' || c == '=' || c == '\xE2' || c == '\xC5') return i;
  }
  return npos;
}

// The rules whose matches hold "keyword \s* separator": candidates are found
// from the separators, looking back over white space for the keyword.
struct Candidate {
  std::size_t start = npos;      // where the keyword begins
  std::size_t separator = npos;  // the ':' or '=' after it
};

constexpr std::string_view kAuthorization = "authorization";
// No keyword ends another, so at most one of them ends at any place.
constexpr std::string_view kAssignmentKeywords[] = {"password", "api_key", "api-key", "apikey",
                                                    "passwd",   "secret",  "token",   "pwd"};

// Where the keyword of `rule` that ends at `end` begins, or npos.
std::size_t keywordStart(std::string_view text, int rule, std::size_t end) {
  if (end == 0) return npos;
  const char last = asciiLower(text[end - 1]);
  if (rule == kBearer) {
    return last == 'n' && end >= kAuthorization.size() &&
                   equalsIgnoringAsciiCase(text, end - kAuthorization.size(), kAuthorization)
               ? end - kAuthorization.size()
               : npos;
  }
  if (last != 'd' && last != 'y' && last != 't' && last != 'n') return npos;
  for (const std::string_view word : kAssignmentKeywords) {
    if (end >= word.size() && equalsIgnoringAsciiCase(text, end - word.size(), word)) return end - word.size();
  }
  return npos;
}

// The first candidate of `rule` (kBearer or kAssignment) that starts at or
// after `from`. Every match starts at a candidate: its separator comes after
// its start, and the white space before the separator ends its keyword.
Candidate nextCandidate(std::string_view text, int rule, std::size_t from) {
  for (std::size_t q = from;;) {
    const std::size_t sep = findInteresting(text, q);
    if (sep == npos) return {};
    q = sep + 1;
    if (text[sep] != ':' && (rule == kBearer || text[sep] != '=')) continue;
    std::size_t end = sep;  // end of the keyword: before the white space
    while (end > 0 && isRe2Space(text[end - 1])) --end;
    const std::size_t start = keywordStart(text, rule, end);
    if (start != npos && start >= from) return {start, sep};
  }
}

// The literal every match of a key rule begins with.
std::string_view literalOf(int rule) {
  switch (rule) {
    case kPrivateKey: return "-----";
    case kVendorKey: return QUORVEL_VENDOR_KEY_PREFIX;
    default: return QUORVEL_SERVICE_KEY_PREFIX;
  }
}
constexpr int kLiteralRules[] = {kPrivateKey, kVendorKey, kServiceKey};

// Whether the \b that a key rule's expression begins with holds before a
// prefix found at `at`: the bytes either side differ in being word bytes.
bool keyBoundaryBefore(std::string_view text, std::size_t at, std::string_view prefix) {
  const bool wordBefore = at > 0 && isWordByte(text[at - 1]);
  return wordBefore != isWordByte(prefix.front());
}

// Where each rule's first candidate is, and whether the text holds a
// character that folds to an ASCII letter (then the keyword candidates are
// not to be trusted), found in one pass that can be made a piece at a time.
class Survey {
 public:
  explicit Survey(std::string_view text) : text_(text) {
    for (const char c : {':', '=', '\xE2', '\xC5'}) stop_[static_cast<unsigned char>(c)] = true;
    for (const int rule : kLiteralRules) {
      const std::string_view literal = literalOf(rule);
      if (literal.empty()) continue;
      stop_[static_cast<unsigned char>(literal.front())] = true;
      reach_ = std::max(reach_, literal.size() - 1);
    }
  }

  // Looks at the places in [from, to); the bytes after `to` may be read.
  void scan(std::size_t from, std::size_t to) {
    std::size_t i = from;
#ifdef QUORVEL_REDACT_SSE2
    const auto splat = [](char c) { return _mm_set1_epi8(c); };
    const __m128i colon = splat(':'), equals = splat('='), kelvin = splat('\xE2'), longS = splat('\xC5');
    __m128i literalFirst[3], literalLast[3];
    std::size_t literalLength[3];
    int literals = 0;
    for (const int rule : kLiteralRules) {
      const std::string_view literal = literalOf(rule);
      if (literal.empty()) continue;
      literalFirst[literals] = splat(literal.front());
      literalLast[literals] = splat(literal.back());
      literalLength[literals++] = literal.size();
    }
    const char* p = text_.data();
    for (; i < to && to - i >= 16 && text_.size() - i >= reach_ + 16; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, equals)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, kelvin), _mm_cmpeq_epi8(v, longS)));
      for (int k = 0; k < literals; ++k) {
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + literalLength[k] - 1));
        hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(v, literalFirst[k]), _mm_cmpeq_epi8(tail, literalLast[k])));
      }
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
        look(i + static_cast<std::size_t>(std::countr_zero(mask)));
      }
    }
#endif
    for (; i < to; ++i) {
      if (stop_[static_cast<unsigned char>(text_[i])]) look(i);
    }
  }

  std::size_t first(int rule) const { return first_[rule]; }
  bool foldsToAscii() const { return foldsToAscii_; }

 private:
  void look(std::size_t at) {
    const char c = text_[at];
    const bool bearerWanted = c == ':' && first_[kBearer] == npos;
    if (bearerWanted || ((c == ':' || c == '=') && first_[kAssignment] == npos)) {
      std::size_t end = at;
      while (end > 0 && isRe2Space(text_[end - 1])) --end;
      if (bearerWanted) first_[kBearer] = keywordStart(text_, kBearer, end);
      if (first_[kAssignment] == npos) first_[kAssignment] = keywordStart(text_, kAssignment, end);
    } else if (c == '\xE2' || c == '\xC5') {
      if (text_.substr(at, kKelvinSign.size()) == kKelvinSign || text_.substr(at, kLongS.size()) == kLongS) {
        foldsToAscii_ = true;
      }
    }
    for (const int rule : kLiteralRules) {
      const std::string_view literal = literalOf(rule);
      if (first_[rule] == npos && !literal.empty() && text_.substr(at, literal.size()) == literal &&
          (rule == kPrivateKey || keyBoundaryBefore(text_, at, literal))) {
        first_[rule] = at;
      }
    }
  }

  std::string_view text_;
  bool stop_[256] = {};
  std::size_t reach_ = 0;  // how far past a place the literal checks read
  std::size_t first_[kRuleCount] = {npos, npos, npos, npos, npos};
  bool foldsToAscii_ = false;
};

// What replaces one match: the rewrite with its groups filled in. The groups
// these rules keep are the text from the start of the match up to the first
// character of the credential; the credential itself cannot begin with white
// space, so the greedy \s* or \s+ before it always ends there.
void appendReplacement(std::string& out, int rule, std::string_view text, std::size_t start, std::size_t separator) {
  switch (rule) {
    case kPrivateKey: out += "[REDACTED_PRIVATE_KEY]"; return;
    case kBearer: {
      std::size_t p = separator + 1;
      while (p < text.size() && isRe2Space(text[p])) ++p;
      p += 6;  // "bearer"
      while (p < text.size() && isRe2Space(text[p])) ++p;
      out.append(text, start, p - start);
      out += "[REDACTED]";
      return;
    }
    case kAssignment: {
      std::size_t p = separator + 1;
      while (p < text.size() && isRe2Space(text[p])) ++p;
      out.append(text, start, p - start);
      out += "[REDACTED]";
      return;
    }
    case kVendorKey: out += QUORVEL_VENDOR_KEY_PREFIX "[REDACTED]"; return;
    default: out += QUORVEL_SERVICE_KEY_PREFIX "[REDACTED]"; return;
  }
}

// Collects the pieces of the rewritten text; nothing is copied until the
// first match.
class Rewriter {
 public:
  explicit Rewriter(std::string_view text) : text_(text) {}
  std::string& beginReplacement(std::size_t start) {
    if (!started_) {
      out_.reserve(text_.size() + 64);
      started_ = true;
    }
    out_.append(text_, copied_, start - copied_);
    return out_;
  }
  void skipTo(std::size_t end) { copied_ = end; }
  bool started() const { return started_; }
  std::string finish() {
    out_.append(text_, copied_, npos);
    return std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  std::size_t copied_ = 0;
  bool started_ = false;
};

// Applies one rule to `text`, knowing that no match starts before `from`;
// returns false when nothing matched.
bool applyRule(int rule, const std::string& text, std::size_t from, std::string& out) {
  const re2::StringPiece whole(text);
  re2::StringPiece match;
  Rewriter rewriter(text);

  if (rule == kPrivateKey) {
    // Every match begins with five hyphens; from the first of them RE2 runs
    // its own search (anchored attempts at each begin line would each scan
    // to the end of an unterminated block).
    for (std::size_t pos = from; pos < text.size();) {
      const std::size_t begin = findLiteral(text, "-----", pos);
      if (begin == npos) break;
      if (!pattern(rule).Match(whole, begin, text.size(), RE2::UNANCHORED, &match, 1)) break;
      const auto start = static_cast<std::size_t>(match.data() - text.data());
      appendReplacement(rewriter.beginReplacement(start), rule, text, start, npos);
      pos = start + match.size();
      rewriter.skipTo(pos);
    }
  } else if (rule == kBearer || rule == kAssignment) {
    for (std::size_t pos = from; pos < text.size();) {
      const Candidate c = nextCandidate(text, rule, pos);
      if (c.start == npos) break;
      if (!pattern(rule).Match(whole, c.start, text.size(), RE2::ANCHOR_START, &match, 1)) {
        pos = c.start + 1;
        continue;
      }
      appendReplacement(rewriter.beginReplacement(c.start), rule, text, c.start, c.separator);
      pos = c.start + match.size();
      rewriter.skipTo(pos);
    }
  } else {
    const std::string_view prefix = literalOf(rule);
    for (std::size_t pos = from; pos < text.size();) {
      const std::size_t start = findLiteral(text, prefix, pos);
      if (start == npos) break;
      if (!keyBoundaryBefore(text, start, prefix) ||
          !pattern(rule).Match(whole, start, text.size(), RE2::ANCHOR_START, &match, 1)) {
        pos = start + 1;
        continue;
      }
      appendReplacement(rewriter.beginReplacement(start), rule, text, start, npos);
      pos = start + match.size();
      rewriter.skipTo(pos);
    }
  }
  if (!rewriter.started()) return false;
  out = rewriter.finish();
  return true;
}

}  // namespace

RedactedPrompt redactPromptSecrets(std::string_view prompt) {
  RedactedPrompt result;
  if (prompt.empty()) return result;
  // RE2 matches no character class against an invalid UTF-8 byte, so a stray
  // byte inside a secret would end the match there and leave the rest of the
  // secret readable. Every such byte is written out as U+FFFD anyway.
  //
  // The check, the survey and the copy go through the prompt together, a
  // block at a time, so that a long prompt is read from memory once.
  constexpr std::size_t kBlock = 8 * 1024;
  Survey found(prompt);
  result.text.reserve(prompt.size());
  for (std::size_t begin = 0; begin < prompt.size();) {
    std::size_t end = std::min(prompt.size(), begin + kBlock);
    // A block ends before a character, never inside one (a valid one has at
    // most three continuation bytes).
    for (int back = 0; back < 3 && end < prompt.size() && end > begin + 1 &&
                       (static_cast<unsigned char>(prompt[end]) & 0xC0) == 0x80;
         ++back) {
      --end;
    }
    if (!isValidUtf8(prompt.substr(begin, end - begin))) {
      result.text = sanitizeUtf8(prompt);
      found = Survey(result.text);
      found.scan(0, result.text.size());
      break;
    }
    found.scan(begin, end);
    result.text.append(prompt, begin, end - begin);
    begin = end;
  }

  std::string next;
  bool changed = false;  // after a change, each rule looks from the start
  const auto apply = [&](int rule, bool plainWay) {
    bool matched;
    if (plainWay) {
      next = result.text;
      matched = RE2::GlobalReplace(&next, pattern(rule), rewriteText(rule)) > 0;
    } else {
      const std::size_t from = changed ? 0 : found.first(rule);
      matched = from != npos && applyRule(rule, result.text, from, next);
    }
    // A match whose rewrite is the text it replaced (already masked) is no change.
    if (!matched || next == result.text) return;
    result.redacted = true;
    result.text.swap(next);
    changed = true;
  };
  apply(kPrivateKey, false);
  apply(kBearer, found.foldsToAscii());
  apply(kAssignment, found.foldsToAscii());
  apply(kVendorKey, literalOf(kVendorKey).empty());
  apply(kServiceKey, literalOf(kServiceKey).empty());
  return result;
}

}  // namespace quorvel
