#include "capture/redact.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "capture/secret_detectors.h"

namespace quorvel {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Five keyword rules come first, in this order, each seeing the output of
// the one before; then the detectors. Both are written the same way: what
// stays before the secret, the secret, what stays after it. For a row's
// first few matches in a prompt, one expression of the three finds each
// match with RE2's DFA and, inside a short match, a capture group marks the
// secret. Over a long match RE2 would run its NFA for the group, at some
// 100 ns a byte (a long pasted value would cost seconds), so there the parts
// are matched one by one inside it, with the DFA again; past the first few
// matches, the parts find the matches themselves (see matchParts).
//
// RE2 already has the conventions these rules are written for: leftmost-first
// alternation, \s as exactly tab, LF, FF, CR and space (no vertical tab), an
// ASCII \b, and negated classes that match a line feed.
enum RuleIndex { kPrivateKey, kBearer, kAssignment, kVendorKey, kServiceKey, kRuleCount };

struct Masker {
  std::string_view keywords;  // space-separated
  bool keywordsFoldCase;
  std::string before, secret, after;
  // Rules replace the secret exactly as matched; detectors leave white space
  // and enclosing quotes around it, and check it first.
  bool rule;
  SecretCheck check;
  std::string_view marker;
  SecretLength length = {};
};

// Detectors match bytes, with ASCII case folding only, as their keywords
// are found; it also keeps their expressions small to compile. The rules
// keep RE2's UTF-8 matching, whose case folding they are defined by.
bool matchesBytes(std::size_t index) { return index >= kRuleCount; }

std::vector<Masker> buildMaskers() {
  const std::string vendor = QUORVEL_VENDOR_KEY_PREFIX, service = QUORVEL_SERVICE_KEY_PREFIX;
  std::vector<Masker> out = {
      {"private key-----", true, "",
       R"((?is)-----BEGIN [a-z0-9 ]*PRIVATE KEY-----.*?-----END [a-z0-9 ]*PRIVATE KEY-----)", "", true,
       SecretCheck::kNone, "[REDACTED_PRIVATE_KEY]"},
      {"authorization", true, R"((?i)authorization\s*:\s*bearer\s+)", R"([^\s"'`]+)", "", true, SecretCheck::kNone,
       "[REDACTED]"},
      {"apikey api_key api-key token secret password passwd pwd", true,
       R"((?i)\b(?:api[_-]?key|token|secret|password|passwd|pwd)\b\s*[:=]\s*)", R"("[^"]*"|'[^']*'|[^\s,;]+)", "", true,
       SecretCheck::kNone, "[REDACTED]"},
      {QUORVEL_VENDOR_KEY_PREFIX, false, R"(\b)" + RE2::QuoteMeta(vendor), R"([A-Za-z0-9_-]{16,}\b)", "", true,
       SecretCheck::kNone, "[REDACTED]"},
      {QUORVEL_SERVICE_KEY_PREFIX, false, R"(\b)" + RE2::QuoteMeta(service), R"([A-Za-z0-9_-]{8,}\b)", "", true,
       SecretCheck::kNone, "[REDACTED]"},
  };
  for (const SecretDetector& d : secretDetectors()) {
    out.push_back({d.keywords, d.keywordsFoldCase, std::string(d.before), std::string(d.secret), std::string(d.after),
                   false, d.check, "[REDACTED]", d.length});
  }
  return out;
}

// Kept for the life of the process and never destroyed: a hook run ends
// right after masking, and tearing the compiled expressions down would
// only add to its time.
const std::vector<Masker>& maskers() {
  static const auto* all = new std::vector<Masker>(buildMaskers());
  return *all;
}

std::string wrapped(const std::string& part) { return part.empty() ? part : "(?:" + part + ")"; }

bool hasParts(const Masker& m) { return !m.before.empty() || !m.after.empty(); }

// The expression that finds a masker's matches; its one group is the secret.
std::string wholePattern(const Masker& m) {
  return hasParts(m) ? wrapped(m.before) + "(" + m.secret + ")" + wrapped(m.after) : m.secret;
}

RE2::Options reOptions(bool bytes) {
  RE2::Options options;
  options.set_log_errors(false);
  if (bytes) options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

// A masker's expressions, each compiled the first time it is needed: its
// keywords occur in a prompt (each hook run is a new process, and most
// prompts need none), and a match is looked for the way that needs it.
struct Compiled {
  std::unique_ptr<RE2> whole, lead, before, secret, after, window;
  std::once_flag wholeOnce, partsOnce, windowOnce;
};

Compiled& entry(std::size_t index) {
  static auto& all = *new std::vector<Compiled>(maskers().size());
  return all[index];
}

const RE2& wholeExpression(std::size_t index) {
  Compiled& c = entry(index);
  std::call_once(c.wholeOnce, [&c, index] {
    c.whole = std::make_unique<RE2>(wholePattern(maskers()[index]), reOptions(matchesBytes(index)));
  });
  return *c.whole;
}

// The whole expression anchored at a line feed or within the line after
// it, its match starting as early on that line as it can. Anchored, RE2's
// DFA stops where no match can go on, which for most rows is the end of
// that line; a match itself may run on over further lines.
const RE2& windowExpression(std::size_t index) {
  Compiled& c = entry(index);
  std::call_once(c.windowOnce, [&c, index] {
    c.window = std::make_unique<RE2>("(?:\n??[^\n]*?)" + wrapped(wholePattern(maskers()[index])),
                                     reOptions(matchesBytes(index)));
  });
  return *c.window;
}

// The parts one by one, and `lead`: the part `before` anywhere from where
// a search starts (RE2 finds where an anchored match ends with one forward
// pass; an unanchored match's start would take a second pass, backwards).
const Compiled& withParts(std::size_t index) {
  Compiled& c = entry(index);
  std::call_once(c.partsOnce, [&c, index] {
    const Masker& m = maskers()[index];
    const RE2::Options options = reOptions(matchesBytes(index));
    if (!m.before.empty()) {
      c.before = std::make_unique<RE2>(m.before, options);
      c.lead = std::make_unique<RE2>("(?s:.*?)" + wrapped(m.before), options);
    }
    c.secret = std::make_unique<RE2>(m.secret, options);
    if (!m.after.empty()) c.after = std::make_unique<RE2>(m.after, options);
  });
  return c;
}

bool partsOk(const Compiled& c) {
  return (!c.lead || (c.lead->ok() && c.before->ok())) && c.secret->ok() && (!c.after || c.after->ok());
}

// --- The pre-filter ----------------------------------------------------------------
//
// One pass over the prompt tells which maskers' keywords occur in it: the
// keywords of each row are data, every match of the row holding one of
// them, so a row whose keywords are absent cannot match. Every keyword is at
// least two bytes long; its first three (two, and any third), without
// regard to case, set a bit of a hashed set, and only where a bit is set
// are the keywords that set the same bit compared.

constexpr std::array<unsigned char, 256> kLower = [] {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  return t;
}();

bool isRe2Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// How variables, templates, files and references begin: a value that begins
// so is not taken for a secret.
constexpr std::string_view kPlaceholderStarts = "$%<{[(*./\\-@#:&";

// Whether a byte is one of `chars`, by table.
struct ByteSet {
  std::array<bool, 256> has{};
  constexpr explicit ByteSet(std::string_view chars) {
    for (const char c : chars) has[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
};
constexpr ByteSet isPlaceholderStart(kPlaceholderStarts);

// Brackets make any value a placeholder or code.
constexpr ByteSet isBracket("(){}[]<>");

using OwnerSet = std::uint64_t;
OwnerSet bit(std::size_t owner) { return OwnerSet{1} << owner; }

// Where a keyword occurs, and whose it is.
struct KeywordHit {
  std::size_t at, size;
  OwnerSet owners;
};

class Prefilter {
 public:
  // The first `owners` maskers.
  explicit Prefilter(std::size_t owners) {
    const auto& all = maskers();
    for (std::size_t owner = 0; owner < owners; ++owner) {
      const Masker& m = all[owner];
      all_ |= bit(owner);
      if (m.keywordsFoldCase && !matchesBytes(owner)) foldOwners_ |= bit(owner);
      for (std::size_t at = 0; at < m.keywords.size();) {
        std::size_t end = m.keywords.find(' ', at);
        if (end == npos) end = m.keywords.size();
        add(m.keywords.substr(at, end - at), bit(owner), m.keywordsFoldCase);
        at = end + 1;
      }
    }
    // Under (?i), RE2's UTF-8 matching also takes the Kelvin sign for k and
    // the long s for s, the only characters outside ASCII that fold to an
    // ASCII letter. A prompt holding either one runs every case-folding rule.
    if (foldOwners_ != 0) {
      add("\xE2\x84\xAA", foldOwners_, false);
      add("\xC5\xBF", foldOwners_, false);
    }
    // Each set bit's literals, in the order of the bits: counted, then
    // placed (two allocations, in every hook run's start-up).
    std::size_t setBits = 0;
    for (std::size_t w = 0; w < triples_.size(); ++w) {
      rank_[w] = static_cast<std::uint16_t>(setBits);
      setBits += static_cast<std::size_t>(std::popcount(triples_[w]));
    }
    bucketStart_.assign(setBits + 1, 0);
    for (const Literal& l : literals_) forEachSlot(l.text, [&](unsigned slot) { ++bucketStart_[rankOf(slot) + 1]; });
    for (std::size_t b = 1; b < bucketStart_.size(); ++b) bucketStart_[b] += bucketStart_[b - 1];
    bucketLiterals_.resize(bucketStart_.back());
    std::vector<std::uint16_t> next(bucketStart_.begin(), bucketStart_.end() - 1);
    for (std::size_t k = 0; k < literals_.size(); ++k) {
      forEachSlot(literals_[k].text,
                  [&](unsigned slot) { bucketLiterals_[next[rankOf(slot)]++] = static_cast<std::uint16_t>(k); });
    }
  }

  // The maskers whose keywords occur in `text`; with `hits`, also where
  // each keyword occurs, in order.
  OwnerSet scan(std::string_view text, std::vector<KeywordHit>* hits = nullptr) const {
    OwnerSet found = always_;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    unsigned slot = 0;
    if (hits != nullptr) hits->clear();
    for (std::size_t i = nextCandidate(p, 0, n, slot); i < n; i = nextCandidate(p, i + 1, n, slot)) {
      const unsigned bucket = rankOf(slot);
      for (unsigned k = bucketStart_[bucket]; k < bucketStart_[bucket + 1]; ++k) {
        const Literal& l = literals_[bucketLiterals_[k]];
        if (hits != nullptr) {
          if (occursAt(l, text, i)) {
            found |= l.owners;
            hits->push_back({i, l.text.size(), l.owners});
          }
        } else if ((found & l.owners) != l.owners && occursAt(l, text, i)) {
          found |= l.owners;
        }
      }
      if (hits == nullptr && found == all_) break;
    }
    return found;
  }

  // Maskers some of whose keywords are looked for everywhere: where they
  // occur tells nothing.
  OwnerSet everywhere() const { return always_; }

  OwnerSet all() const { return all_; }

 private:
  struct Literal {
    std::string text;  // lower-case when folded
    bool foldCase;
    OwnerSet owners;
  };

  void add(std::string_view literal, OwnerSet owners, bool foldCase) {
    if (literal.size() < 2) {  // too short to sort by its first bytes: looked for everywhere
      always_ |= owners;
      return;
    }
    std::string text(literal);
    if (foldCase) {
      for (char& c : text) c = static_cast<char>(kLower[static_cast<unsigned char>(c)]);
    }
    for (Literal& l : literals_) {
      if (l.text == text && l.foldCase == foldCase) {
        l.owners |= owners;
        return;
      }
    }
    forEachSlot(text, [this](unsigned slot) { triples_[slot >> 6] |= std::uint64_t{1} << (slot & 63); });
    literals_.push_back({std::move(text), foldCase, owners});
  }

  // The bits a literal of at least two bytes sets: its first three, case
  // folded; a literal of two bytes takes any third (none, at the end of the
  // text).
  template <class Visit>
  static void forEachSlot(std::string_view text, Visit&& visit) {
    const unsigned key =
        kLower[static_cast<unsigned char>(text[0])] | (unsigned{kLower[static_cast<unsigned char>(text[1])]} << 8);
    const unsigned first = text.size() > 2 ? kLower[static_cast<unsigned char>(text[2])] : 0;
    for (unsigned third = first; third < (text.size() > 2 ? first + 1 : 256); ++third) visit(tripleSlot(key, third));
  }

  static bool occursAt(const Literal& l, std::string_view text, std::size_t at) {
    if (text.size() - at < l.text.size()) return false;
    for (std::size_t k = 0; k < l.text.size(); ++k) {
      const auto c = static_cast<unsigned char>(text[at + k]);
      if ((l.foldCase ? kLower[c] : c) != static_cast<unsigned char>(l.text[k])) return false;
    }
    return true;
  }

  // The first three bytes of each literal, case folded, hashed to one bit of
  // 64 K: English text hits the leading pairs of many keywords ("to", "se",
  // "pa") far more often than their first three bytes.
  static unsigned tripleSlot(unsigned pair, unsigned third) { return ((pair | (third << 16)) * 2654435761U) >> 16; }

  // The next place from `i` on where a keyword may begin, and the bit its
  // bytes set; `n` if none.
  std::size_t nextCandidate(const unsigned char* p, std::size_t i, std::size_t n, unsigned& slot) const {
    const std::uint64_t* bits = triples_.data();
    for (; i + 2 < n; ++i) {
      slot = tripleSlot(kLower[p[i]] | (unsigned{kLower[p[i + 1]]} << 8), kLower[p[i + 2]]);
      if (((bits[slot >> 6] >> (slot & 63)) & 1) != 0) return i;
    }
    if (i + 1 < n) {
      slot = tripleSlot(kLower[p[i]] | (unsigned{kLower[p[i + 1]]} << 8), 0);
      if (((bits[slot >> 6] >> (slot & 63)) & 1) != 0) return i;
    }
    return n;
  }
  // Which of the set bits `slot` is, counting from the first.
  unsigned rankOf(unsigned slot) const {
    const std::uint64_t below = triples_[slot >> 6] & ((std::uint64_t{1} << (slot & 63)) - 1);
    return rank_[slot >> 6] + static_cast<unsigned>(std::popcount(below));
  }

  std::vector<Literal> literals_;
  std::array<std::uint64_t, 1024> triples_{};
  std::array<std::uint16_t, 1024> rank_{};  // the set bits in the words before each
  // The literals of each set bit: those of the nth are bucketLiterals_ from
  // bucketStart_[n] up to bucketStart_[n + 1].
  std::vector<std::uint16_t> bucketStart_, bucketLiterals_;
  OwnerSet all_ = 0, always_ = 0, foldOwners_ = 0;
};

const Prefilter& prefilter() {
  static const Prefilter p(maskers().size());
  return p;
}

// For the five rules alone, what masking was before the detectors.
const Prefilter& rulesPrefilter() {
  static const Prefilter p(kRuleCount);
  return p;
}

// --- Checks on what a detector found ---------------------------------------------------------

bool equalsIgnoringCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (kLower[static_cast<unsigned char>(a[i])] != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

bool isIdentifierPath(std::string_view v) {
  bool start = true;
  for (const char c : v) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (start) {
      if (!letter) return false;
      start = false;
    } else if (c == '.') {
      start = true;
    } else if (!letter && !(c >= '0' && c <= '9')) {
      return false;
    }
  }
  return !start;
}

// What looksLikePlaceholder asks of each byte of a value, by table.
enum : std::uint8_t {
  kCapitalChar = 1,   // A-Z or _
  kConstantChar = 2,  // A-Z, 0-9 or _
  kDigitChar = 4,
  kHexChar = 8,
  kUnderscoreChar = 16,
  kDotChar = 32,
  kBracketChar = 64,
};
constexpr std::array<std::uint8_t, 256> kValueChar = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
    const bool hexLetter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    t[c] = static_cast<std::uint8_t>((upper || c == '_' ? kCapitalChar : 0) |
                                     (upper || digit || c == '_' ? kConstantChar : 0) | (digit ? kDigitChar : 0) |
                                     (digit || hexLetter ? kHexChar : 0) | (c == '_' ? kUnderscoreChar : 0) |
                                     (c == '.' ? kDotChar : 0) | (isBracket(static_cast<char>(c)) ? kBracketChar : 0));
  }
  return t;
}();

// Values that documentation, templates and code put where a secret goes.
// One pass over the value (a row may check one at every few bytes).
bool looksLikePlaceholder(std::string_view v) {
  if (v.size() < 4 || isPlaceholderStart(v.front())) return true;
  const bool hexPrefix = v.starts_with("0x") || v.starts_with("0X");
  // What every byte is (`all`), what some byte is (`some`), and what every
  // byte after a 0x is.
  std::uint8_t all = 0xFF, some = 0, afterPrefix = 0xFF;
  bool same = true;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::uint8_t t = kValueChar[static_cast<unsigned char>(v[i])];
    all &= t;
    some |= t;
    if (i >= 2) afterPrefix &= t;
    same = same && v[i] == v.front();
  }
  if ((some & kBracketChar) != 0) return true;  // brackets make any value a placeholder or code
  const bool number = hexPrefix ? (afterPrefix & kHexChar) != 0 : (all & kDigitChar) != 0;
  // One repeated character (xxxx, ****); a constant's name or a
  // metavariable (TOKEN, GITHUB_TOKEN, P11_KIT_URI); a number (4096,
  // 0x000C); a chain of names, which is code (settings.SECRET_KEY).
  if (same || (all & kCapitalChar) != 0 ||
      (v.front() >= 'A' && v.front() <= 'Z' && (some & kUnderscoreChar) != 0 && (all & kConstantChar) != 0) || number) {
    return true;
  }
  if ((some & kDotChar) != 0 && isIdentifierPath(v)) return true;
  static constexpr std::array<std::string_view, 21> kWords = {
      "password", "passwd", "secret",    "token",    "none",    "null",   "nil",
      "true",     "false",  "undefined", "changeme", "example", "string", "redacted",
      "hidden",   "empty",  "required",  "optional", "pass",    "user",   "username"};
  // The words of each length and first letter, as bits: a value is
  // compared with one word at most, not with all of them.
  static constexpr std::size_t kLongest = 9;
  static constexpr auto kWordsByLengthAndLetter = [] {
    std::array<std::array<std::uint32_t, 26>, kLongest + 1> t{};
    for (std::size_t w = 0; w < kWords.size(); ++w) t[kWords[w].size()][kWords[w].front() - 'a'] |= 1U << w;
    return t;
  }();
  const auto first = kLower[static_cast<unsigned char>(v.front())];
  if (v.size() > kLongest || first < 'a' || first > 'z') return false;
  for (std::uint32_t words = kWordsByLengthAndLetter[v.size()][first - 'a']; words != 0; words &= words - 1) {
    if (equalsIgnoringCase(v, kWords[static_cast<std::size_t>(std::countr_zero(words))])) return true;
  }
  return false;
}

// Letters and digits mixed, and enough different characters: what a
// generator makes, unlike words, names and numbers.
bool looksRandom(std::string_view v) {
  if (v.size() < 8) return false;
  bool letter = false, digit = false;
  for (const char c : v) {
    letter = letter || (kLower[static_cast<unsigned char>(c)] >= 'a' && kLower[static_cast<unsigned char>(c)] <= 'z');
    digit = digit || (c >= '0' && c <= '9');
  }
  if (!letter || !digit || looksLikePlaceholder(v)) return false;
  std::array<std::uint32_t, 256> counts{};
  std::size_t distinct = 0;
  for (const char c : v) distinct += counts[static_cast<unsigned char>(c)]++ == 0 ? 1 : 0;
  // Fewer than eight different characters carry less than three bits each.
  if (distinct < 8) return false;
  // Each count's term is worked out once (most characters of a token occur
  // once or twice), the same way each time, so the sum is what it would be
  // with a logarithm per character.
  std::array<double, 8> terms{};  // p log2 p, never 0 here: p < 1
  double bits = 0;
  for (const char c : v) {
    const std::uint32_t n = std::exchange(counts[static_cast<unsigned char>(c)], 0);  // each character once
    if (n == 0) continue;
    if (n < terms.size() && terms[n] != 0) {
      bits -= terms[n];
      continue;
    }
    const double p = static_cast<double>(n) / static_cast<double>(v.size());
    const double term = p * std::log2(p);
    if (n < terms.size()) terms[n] = term;
    bits -= term;
  }
  return bits >= 3.0;
}

// Standard or URL-safe base64 (padding and all) as bytes; false on any
// other character.
bool decodeBase64(std::string_view text, std::string& decoded) {
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '-' || c == '+')
      d = 62;
    else if (c == '_' || c == '/')
      d = 63;
    else if (c == '=')
      continue;
    else
      return false;
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      decoded.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return true;
}

// A token's three segments are long enough for what they hold, and its
// header is base64url of a JSON object that names its algorithm.
bool isJwtHeader(std::string_view token) {
  const std::size_t dot1 = token.find('.'), dot2 = token.find('.', dot1 + 1);
  if (dot2 == npos || dot1 < 11 || dot2 - dot1 - 1 < 11 || token.size() - dot2 - 1 < 16) return false;
  std::string decoded;
  return decodeBase64(token.substr(0, dot1), decoded) && decoded.starts_with("{") && decoded.find("\"alg\"") != npos;
}

// HTTP Basic credentials: a user name, a colon and a password, all printable.
bool isBasicCredential(std::string_view value) {
  std::string decoded;
  if (!decodeBase64(value, decoded)) return false;
  const std::size_t colon = decoded.find(':');
  return colon != npos && colon > 0 && colon + 1 < decoded.size() &&
         std::all_of(decoded.begin(), decoded.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

// The names kept for examples (RFC 2606): credentials there are made up.
bool isDocumentationHost(std::string_view host) {
  std::string lower;
  for (const char c : host) lower.push_back(static_cast<char>(kLower[static_cast<unsigned char>(c)]));
  while (lower.ends_with(".")) lower.pop_back();
  for (const std::string_view domain : {"example.com", "example.net", "example.org", "example", "test", "invalid"}) {
    if (lower == domain || (lower.ends_with(domain) && lower[lower.size() - domain.size() - 1] == '.')) return true;
  }
  return false;
}

// What a person types as a password: digits with lower-case letters or
// symbols, or a long number. Capitals and digits alone (SHA256, AES-256,
// RSA2048) name algorithms, and a word or a year is text.
bool isTypedPassword(std::string_view value) {
  if (value.size() < 6) return false;
  if (value.find_first_not_of("0123456789") == npos) return true;
  if (looksLikePlaceholder(value) || value.find_first_of("0123456789") == npos) return false;
  return std::any_of(value.begin(), value.end(), [](char c) { return c >= 'a' && c <= 'z'; }) ||
         value.find_first_of("!@#$%^&*+=?~") != npos;
}

// `after` is what the match holds after the secret.
bool passes(SecretCheck check, std::string_view secret, std::string_view after) {
  switch (check) {
    case SecretCheck::kNone: return true;
    case SecretCheck::kNotPlaceholder: return !looksLikePlaceholder(secret);
    case SecretCheck::kLooksRandom: return looksRandom(secret);
    case SecretCheck::kJwtHeader: return isJwtHeader(secret);
    case SecretCheck::kSaidValue:
      return !looksLikePlaceholder(secret) ||
             (secret.size() >= 4 && secret.find_first_not_of("0123456789") == std::string_view::npos);
    case SecretCheck::kLettersAndDigits:
      return !looksLikePlaceholder(secret) && secret.find_first_of("0123456789") != npos &&
             std::any_of(secret.begin(), secret.end(), [](char c) {
               return kLower[static_cast<unsigned char>(c)] >= 'a' && kLower[static_cast<unsigned char>(c)] <= 'z';
             });
    case SecretCheck::kBasicCredential: return isBasicCredential(secret);
    case SecretCheck::kTypedPassword: return isTypedPassword(secret);
    case SecretCheck::kUrlPassword:
      return !looksLikePlaceholder(secret) && !isDocumentationHost(after.substr(after.starts_with("@") ? 1 : 0));
  }
  return false;
}

// --- Masking ---------------------------------------------------------------------

// The end of the leftmost-first match of `re` anchored at `from`, inside
// [from, to); npos when there is none. Text outside the range still counts
// for \b and line ends.
std::size_t anchoredEnd(const RE2& re, std::string_view text, std::size_t from, std::size_t to) {
  re2::StringPiece m;
  if (!re.Match(text, from, to, RE2::ANCHOR_START, &m, 1)) return npos;
  return from + m.size();
}

bool matchesExactly(const RE2& re, std::string_view text, std::size_t from, std::size_t to) {
  return re.Match(text, from, to, RE2::ANCHOR_BOTH, nullptr, 0);
}

// Longer matches than this are split into their parts rather than handed
// to RE2's capture machinery (which works by bit map up to a few KB).
constexpr std::size_t kGroupedMatchMax = 1024;
// After this many matches of a masker in one prompt, its matches are found
// part by part. The capture group needs no further expression compiled,
// which is what a prompt with a few matches wants; but RE2 finds it by
// backtracking over a bit map, some 5,000 instructions a match for the rows
// with a name before the secret, and finds the match's start with a second
// DFA pass, backwards; the parts, once compiled, take one forward DFA pass
// each over a few bytes.
constexpr std::size_t kGroupedMatchCount = 16;

// Where the secret lies in the match [start, end) of masker `index`, the
// `nth` (from 1) of this prompt. False if its parts do not fall out as its
// expression says (which the tests of every row rule out).
bool locateSecret(std::size_t index, std::string_view text, std::size_t start, std::size_t end, std::size_t nth,
                  std::size_t& from, std::size_t& to) {
  if (!hasParts(maskers()[index])) {
    from = start;
    to = end;
    return true;
  }
  if (end - start <= kGroupedMatchMax && nth <= kGroupedMatchCount) {
    re2::StringPiece groups[2];
    if (!wholeExpression(index).Match(text, start, end, RE2::ANCHOR_BOTH, groups, 2) || groups[1].data() == nullptr) {
      return false;
    }
    from = static_cast<std::size_t>(groups[1].data() - text.data());
    to = from + groups[1].size();
    return true;
  }
  // The part `before` matches first, then the part `secret`, and `after`
  // takes the rest.
  const Compiled& c = withParts(index);
  from = c.before ? anchoredEnd(*c.before, text, start, end) : start;
  if (from == npos) return false;
  if (!c.after) {
    to = end;
    return !c.secret || matchesExactly(*c.secret, text, from, end);
  }
  to = c.secret ? anchoredEnd(*c.secret, text, from, end) : npos;
  return to != npos && matchesExactly(*c.after, text, to, end);
}

// Collects the rewritten text; nothing is copied until the first change.
// The kinds of the five rules, as findings name them.
constexpr std::array<std::string_view, kRuleCount> kRuleKinds = {"private-key", "bearer-token", "secret-assignment",
                                                                 "vendor-secret-key", "service-api-key"};

std::string_view kindOf(std::size_t index) {
  return index < kRuleCount ? kRuleKinds[index] : secretDetectors()[index - kRuleCount].kind;
}

// What a run that looks for secrets collects, and which of them it keeps.
struct Findings {
  std::vector<SecretFinding> list;
  const SecretFilter* reported = nullptr;
};

class Rewriter {
 public:
  Rewriter(const std::string& text, std::size_t masker, Findings* found)
      : text_(text), masker_(masker), found_(found) {}
  void replace(std::size_t from, std::size_t to, std::string_view marker) {
    if (std::string_view(text_).substr(from, to - from) == marker) return;  // already masked
    if (found_ != nullptr && (found_->reported == nullptr || reported(from, to))) {
      const auto line = std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(from), '\n');
      found_->list.push_back({kindOf(masker_), static_cast<std::size_t>(line) + 1});
    }
    if (!changed_) out_.reserve(text_.size() + 64);
    out_.append(text_, copied_, from - copied_);
    out_ += marker;
    copied_ = to;
    changed_ = true;
    replaced_.push_back({from, to, marker.size()});
  }
  // Whether the filter keeps the secret at [from, to), seen with the rest of its line.
  bool reported(std::size_t from, std::size_t to) const {
    const std::string_view text(text_);
    const std::size_t lineFeed = from == 0 ? npos : text.rfind('\n', from - 1);
    const std::size_t lineStart = lineFeed == npos ? 0 : lineFeed + 1;
    const std::size_t lineEnd = std::min(text.find('\n', to), text.size());
    return (*found_->reported)(kindOf(masker_), text.substr(from, to - from), text.substr(lineStart, from - lineStart),
                               text.substr(to, lineEnd - to));
  }
  // Replaces `text` by the result; false when nothing changed. Keyword hits
  // of `text` move with the text around them; those a replacement took are
  // gone. A marker holds no keyword, and no keyword holds a bracket, so none
  // can begin or end in one.
  bool finish(std::string& text, std::vector<KeywordHit>* hits = nullptr) {
    if (!changed_) return false;
    out_.append(text_, copied_, npos);
    text.swap(out_);
    if (hits != nullptr) moveHits(*hits);
    return true;
  }

 private:
  struct Replacement {
    std::size_t from, to, size;
  };

  void moveHits(std::vector<KeywordHit>& hits) const {
    std::size_t r = 0, kept = 0;
    std::ptrdiff_t shift = 0;
    for (const KeywordHit& hit : hits) {
      for (; r < replaced_.size() && replaced_[r].to <= hit.at; ++r) {
        shift += static_cast<std::ptrdiff_t>(replaced_[r].size) -
                 static_cast<std::ptrdiff_t>(replaced_[r].to - replaced_[r].from);
      }
      if (r < replaced_.size() && replaced_[r].from < hit.at + hit.size) continue;
      hits[kept++] = {static_cast<std::size_t>(static_cast<std::ptrdiff_t>(hit.at) + shift), hit.size, hit.owners};
    }
    hits.resize(kept);
  }

  const std::string& text_;
  std::size_t masker_;
  Findings* found_;
  std::string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
  std::vector<Replacement> replaced_;
};

// What a detector masks of its secret: not the white space around it, not
// a pair of quotes around it; and only when the secret passes its check.
bool maskDetected(const Masker& m, const std::string& text, std::size_t from, std::size_t to, std::size_t end,
                  Rewriter& out) {
  while (from < to && isRe2Space(text[from])) ++from;
  while (to > from && isRe2Space(text[to - 1])) --to;
  if (to - from >= 2 && text[from] == text[to - 1] && std::string_view("\"'`").find(text[from]) != npos) {
    ++from;
    --to;
  } else if (const std::string_view open = "\u201C", close = "\u201D";
             to - from >= open.size() + close.size() && std::string_view(text).substr(from).starts_with(open) &&
             std::string_view(text).substr(0, to).ends_with(close)) {
    from += open.size();
    to -= close.size();
  }
  const std::string_view view(text);
  if (to - from < m.length.min || to - from > m.length.max ||
      !passes(m.check, view.substr(from, to - from), view.substr(to, end - to))) {
    return false;
  }
  out.replace(from, to, m.marker);
  return true;
}

enum class PartsFound { kNoMatch, kMatch, kUndecided };

// The next match from `pos` on of a masker with a part before its secret,
// found part by part: the first place where `before` matches, and there
// `secret`, then `after`, each as it prefers. When they all match, that is
// the match of the whole expression too (no match of it can start earlier,
// and of its matches there, the one the parts prefer in turn is the one it
// prefers); when `before` matches nowhere, neither does the whole. Else it
// is undecided (the whole may match there another way, or further on).
PartsFound matchParts(const Compiled& c, std::string_view text, std::size_t pos, std::size_t& from, std::size_t& to,
                      std::size_t& end) {
  from = anchoredEnd(*c.lead, text, pos, text.size());
  if (from == npos) return PartsFound::kNoMatch;
  to = anchoredEnd(*c.secret, text, from, text.size());
  if (to == npos) return PartsFound::kUndecided;
  end = c.after ? anchoredEnd(*c.after, text, to, text.size()) : to;
  return end == npos ? PartsFound::kUndecided : PartsFound::kMatch;
}

void maskSecret(const Masker& m, const std::string& text, std::size_t from, std::size_t to, std::size_t end,
                Rewriter& out) {
  if (m.rule) {
    out.replace(from, to, m.marker);
  } else {
    maskDetected(m, text, from, to, end, out);
  }
}

// Whether the lines that hold a row's keywords make up less than half of
// `text`: past that, the searches line by line would read about what one
// pass over the whole text reads, and cost more for their number.
bool keywordLinesAreFew(const std::vector<KeywordHit>& hits, OwnerSet row, std::string_view text) {
  std::size_t covered = 0, end = 0;
  for (const KeywordHit& hit : hits) {
    if ((hit.owners & row) == 0 || hit.at < end) continue;
    const std::size_t lineFeed = text.substr(end, hit.at - end).rfind('\n');
    const std::size_t start = lineFeed == npos ? end : end + lineFeed;
    const std::size_t lineEnd = text.find('\n', hit.at);
    end = lineEnd == npos ? text.size() : lineEnd + 1;
    covered += end - start;
    if (covered * 2 > text.size()) return false;
  }
  return true;
}

// Applies a detector only where its keywords are (`hits`, moved along as
// the text changes). Every match of a row holds one of its keywords and
// begins on that keyword's line or at the line feed before it, so each
// next match begins at or after the line feed before the line of the next
// keyword; an anchored search from there stops at that line's end unless a
// match runs on. Lines without a keyword are never read.
bool applyMaskerInWindows(std::size_t index, std::string& text, std::vector<KeywordHit>& hits, Findings* found) {
  const Masker& m = maskers()[index];
  const RE2& windowed = windowExpression(index);
  if (!windowed.ok()) return false;
  Rewriter out(text, index, found);
  const OwnerSet mine = bit(index);
  const std::string_view view(text);
  std::size_t count = 0, next = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    while (next < hits.size() && (hits[next].at < pos || (hits[next].owners & mine) == 0)) ++next;
    if (next == hits.size()) break;
    const std::size_t at = hits[next].at;
    const std::size_t lineFeed = view.substr(pos, at - pos).rfind('\n');
    const std::size_t start = lineFeed == npos ? pos : pos + lineFeed;
    re2::StringPiece window;
    if (!windowed.Match(text, start, text.size(), RE2::ANCHOR_START, &window, 1)) {
      const std::size_t lineEnd = view.find('\n', at);
      pos = lineEnd == npos ? text.size() : lineEnd + 1;
      continue;
    }
    const std::size_t end = start + window.size();
    // Where the match begins: the whole expression over the window, which
    // RE2 answers with one pass forward and one back from its end.
    re2::StringPiece match;
    if (!wholeExpression(index).Match(text, start, end, RE2::UNANCHORED, &match, 1)) break;  // cannot happen
    const auto matchStart = static_cast<std::size_t>(match.data() - text.data());
    pos = end > matchStart ? end : matchStart + 1;
    if (++count, end - matchStart < m.length.min) continue;
    std::size_t from = 0, to = 0;
    if (!locateSecret(index, text, matchStart, end, count, from, to)) {
      out.replace(matchStart, end, m.marker);  // as in applyMasker: cannot happen
      continue;
    }
    maskSecret(m, text, from, to, end, out);
  }
  return out.finish(text, &hits);
}

// Applies one rule or detector to `text`; returns whether the text changed.
bool applyMasker(std::size_t index, std::string& text, Findings* found = nullptr,
                 std::vector<KeywordHit>* hits = nullptr) {
  const Masker& m = maskers()[index];
  Rewriter out(text, index, found);
  const Compiled* parts = nullptr;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // Past a few matches, they are found part by part: four expressions to
    // compile rather than one, but for each match one pass less forward
    // and none backwards.
    if (!parts && count == kGroupedMatchCount && !m.before.empty()) {
      parts = &withParts(index);
      if (!partsOk(*parts)) return false;
    }
    std::size_t from = 0, to = 0, end = 0;
    const PartsFound found = parts ? matchParts(*parts, text, pos, from, to, end) : PartsFound::kUndecided;
    if (found == PartsFound::kNoMatch) break;
    if (found == PartsFound::kMatch) {
      ++count;
      pos = end > pos ? end : pos + 1;
      if (from == to) continue;  // no secret to mask
    } else {
      // The whole expression decides, from the same place.
      const RE2& whole = wholeExpression(index);
      re2::StringPiece match;
      if (!whole.ok() || !whole.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) break;
      const auto start = static_cast<std::size_t>(match.data() - text.data());
      end = start + match.size();
      pos = end > start ? end : start + 1;
      // A match shorter than the secret must be holds none; nothing to look for.
      if (++count, end - start < m.length.min) continue;
      if (!locateSecret(index, text, start, end, count, from, to)) {
        out.replace(start, end, m.marker);  // cannot happen (every row's example is tested); if it did, mask it all
        continue;
      }
    }
    maskSecret(m, text, from, to, end, out);
  }
  return out.finish(text, hits);
}

std::string validText(std::string_view prompt) {
  // RE2 matches no character class against an invalid UTF-8 byte, so a
  // stray byte inside a secret would end the match there and leave the rest
  // of the secret readable. Every such byte is written out as U+FFFD anyway.
  return isValidUtf8(prompt) ? std::string(prompt) : sanitizeUtf8(prompt);
}

void applyRules(RedactedPrompt& result, OwnerSet found, Findings* findings = nullptr) {
  for (std::size_t rule = 0; rule < kRuleCount; ++rule) {
    if ((found & bit(rule)) != 0 && applyMasker(rule, result.text, findings)) result.redacted = true;
  }
}

// Every rule and detector whose keywords occur, or all of them when not
// `filtered`.
RedactedPrompt redact(std::string_view prompt, bool filtered, Findings* findings) {
  RedactedPrompt result;
  result.text = validText(prompt);
  const Prefilter& filter = prefilter();
  std::vector<KeywordHit> hits;
  OwnerSet found = filtered ? filter.scan(result.text, &hits) : filter.all();
  applyRules(result, found, findings);
  // A rule's marker can join text into something new; look again.
  if (filtered && result.redacted) found = filter.scan(result.text, &hits);
  const OwnerSet detectors = found & ~(bit(kRuleCount) - 1);
  for (std::size_t i = kRuleCount; i < maskers().size(); ++i) {
    if ((detectors & bit(i)) == 0) continue;
    const bool changed =
        filtered && (filter.everywhere() & bit(i)) == 0 && keywordLinesAreFew(hits, bit(i), result.text)
            ? applyMaskerInWindows(i, result.text, hits, findings)
            : applyMasker(i, result.text, findings, filtered ? &hits : nullptr);
    if (changed) result.redacted = true;
  }
  return result;
}

}  // namespace

RedactedPrompt redactByRulesOnly(std::string_view prompt) {
  RedactedPrompt result;
  result.text = validText(prompt);
  applyRules(result, rulesPrefilter().scan(result.text));
  return result;
}

RedactedPrompt redactPromptSecrets(std::string_view prompt) { return redact(prompt, true, nullptr); }

RedactedPrompt redactWithoutPrefilter(std::string_view prompt) { return redact(prompt, false, nullptr); }

std::vector<SecretFinding> findSecrets(std::string_view text) {
  Findings found;
  redact(text, true, &found);
  return std::move(found.list);
}

std::vector<SecretFinding> findSecrets(std::string_view text, const SecretFilter& reported) {
  Findings found{{}, &reported};
  redact(text, true, &found);
  return std::move(found.list);
}

}  // namespace quorvel
