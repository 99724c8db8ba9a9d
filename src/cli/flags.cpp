#include "cli/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/quote.h"
#include "cli/service_flags.h"
#include "platform/terminal.h"

namespace quorvel {

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

FlagSet::Flag& FlagSet::add(const std::string& name, Kind kind, std::string help) {
  Flag f;
  f.name = name;
  f.kind = kind;
  f.help = std::move(help);
  flags_.push_back(std::move(f));
  return flags_.back();
}

std::string* FlagSet::stringFlag(const std::string& name, std::string defaultValue, std::string help) {
  Flag& f = add(name, Kind::String, std::move(help));
  f.defaultString = defaultValue;
  f.s = std::make_unique<std::string>(std::move(defaultValue));
  return f.s.get();
}

std::string* FlagSet::credentialFlag(const std::string& name, std::string defaultValue, std::string help) {
  std::string* p = stringFlag(name, std::move(defaultValue), std::move(help));
  flags_.back().credential = true;
  return p;
}

std::int64_t* FlagSet::intFlag(const std::string& name, std::int64_t defaultValue, std::string help) {
  Flag& f = add(name, Kind::Int, std::move(help));
  f.defaultInt = defaultValue;
  f.i = std::make_unique<std::int64_t>(defaultValue);
  return f.i.get();
}

bool* FlagSet::boolFlag(const std::string& name, bool defaultValue, std::string help) {
  Flag& f = add(name, Kind::Bool, std::move(help));
  f.defaultBool = defaultValue;
  f.b = std::make_unique<bool>(defaultValue);
  return f.b.get();
}

FlagSet::Flag* FlagSet::find(const std::string& name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

namespace {

// Underscores may only stand between digits; a base prefix counts as a digit.
bool underscoresOk(const std::string& s) {
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((c >= '0' && c <= '9') || (hex && lc >= 'a' && lc <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

IntParse parseIntLiteral(const std::string& text) {
  IntParse result;
  std::string s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  if (s.empty()) return result;
  const std::string unsignedText = s;
  int base = 10;
  if (s[0] == '0') {
    const char p = s.size() >= 3 ? static_cast<char>(std::tolower(static_cast<unsigned char>(s[1]))) : '\0';
    if (p == 'x')
      base = 16, s.erase(0, 2);
    else if (p == 'o')
      base = 8, s.erase(0, 2);
    else if (p == 'b')
      base = 2, s.erase(0, 2);
    else
      base = 8, s.erase(0, 1);
  }
  unsigned __int128 value = 0;
  bool underscores = false;
  for (const char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return result;
    if (d >= base) return result;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (value > UINT64_MAX) {
      result.outOfRange = true;
      return result;
    }
  }
  if (underscores && !underscoresOk(unsignedText)) return result;
  const unsigned __int128 limit = negative ? (static_cast<unsigned __int128>(INT64_MAX) + 1) : INT64_MAX;
  if (value > limit) {
    result.outOfRange = true;
    return result;
  }
  result.value = negative ? static_cast<std::int64_t>(-static_cast<__int128>(value)) : static_cast<std::int64_t>(value);
  return result;
}

namespace {

std::optional<bool> parseBoolWord(const std::string& s) {
  static const char* const kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* w : kTrue) {
    if (s == w) return true;
  }
  for (const char* w : kFalse) {
    if (s == w) return false;
  }
  return std::nullopt;
}

}  // namespace

bool FlagSet::given(const std::string& name) const {
  for (const Flag& flag : flags_)
    if (flag.name == name) return flag.given;
  return false;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  positional_.clear();
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {Outcome::Failed, fmt::format("bad flag syntax: {}", s)};
    }
    ++i;
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    Flag* flag = find(name);
    if (flag == nullptr) {
      if (name == "help" || name == "h") return {Outcome::Help, {}};
      return {Outcome::Failed, fmt::format("flag provided but not defined: -{}", name)};
    }
    flag->given = true;
    if (flag->kind == Kind::Bool) {
      if (!value) {
        *flag->b = true;
        continue;
      }
      const auto parsed = parseBoolWord(*value);
      if (!parsed)
        return {Outcome::Failed, fmt::format("invalid boolean value {} for -{}: parse error", quote(*value), name)};
      *flag->b = *parsed;
      continue;
    }
    if (!value) {
      if (i >= args.size()) return {Outcome::Failed, fmt::format("flag needs an argument: -{}", name)};
      value = args[i++];
    }
    if (flag->kind == Kind::String) {
      *flag->s = *value;
      continue;
    }
    const IntParse n = parseIntLiteral(*value);
    if (!n.value) {
      return {Outcome::Failed, fmt::format("invalid value {} for flag -{}: {}", quote(*value), name,
                                           n.outOfRange ? "value out of range" : "parse error")};
    }
    *flag->i = *n.value;
  }
  positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

namespace {

std::optional<HelpPage>& helpPage() {
  static std::optional<HelpPage> page;
  return page;
}

[[noreturn]] void exitWithHelp(const std::string& listing) {
  if (const auto& page = helpPage()) {
    // The listing without its "Usage of" line, under a heading of its own.
    std::string flags = listing.substr(listing.find('\n') + 1);
    platform::writeStdout(page->head + "Flags:\n" + (flags.empty() ? "  (none)\n" : flags) + page->tail);
  } else {
    platform::writeStderr(listing);
  }
  std::exit(0);
}

}  // namespace

void showHelpPageOnRequest(HelpPage page) { helpPage() = std::move(page); }

void FlagSet::parseOrExit(const std::vector<std::string>& args) {
  const Outcome outcome = parse(args);
  if (outcome.kind == Outcome::Ok) return;
  if (outcome.kind == Outcome::Failed) {
    platform::writeStderr(outcome.message + "\n" + listing());
    std::exit(2);
  }
  exitWithHelp(listing());
}

void FlagSet::parseInterspersedOrExit(const std::vector<std::string>& args) {
  std::vector<std::string> valueFlags;
  for (const auto& f : flags_) {
    if (f.kind != Kind::Bool) valueFlags.push_back(f.name);
  }
  SplitArgs split = splitInterspersedFlagArgs(args, valueFlags);
  parseOrExit(split.flags);
  positional_ = std::move(split.positional);
}

void exitOnHelpRequest(const std::string& name, const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return;
    // As the flag parser takes them: with or without a value after '='.
    const std::string_view word = std::string_view(a).substr(0, a.find('='));
    if (word == "-h" || word == "--h" || word == "-help" || word == "--help") exitWithHelp(FlagSet(name).listing());
  }
}

std::string FlagSet::listing() const {
  std::string out = fmt::format("Usage of {}:\n", name_);
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    if (f->kind == Kind::String) out += " string";
    if (f->kind == Kind::Int) out += " int";
    out += "\n    \t";
    std::string help = f->help;
    for (std::size_t p = 0; (p = help.find('\n', p)) != std::string::npos; p += 6) help.replace(p, 1, "\n    \t");
    out += help;
    if (!f->credential) {
      if (f->kind == Kind::String && !f->defaultString.empty())
        out += fmt::format(" (default {})", quote(f->defaultString));
      if (f->kind == Kind::Int && f->defaultInt != 0) out += fmt::format(" (default {})", f->defaultInt);
      if (f->kind == Kind::Bool && f->defaultBool) out += " (default true)";
    }
    out += "\n";
  }
  return out;
}

SplitArgs splitInterspersedFlagArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueFlags) {
  SplitArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      out.positional.insert(out.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a.empty() || a[0] != '-' || a == "-") {
      out.positional.push_back(a);
      continue;
    }
    out.flags.push_back(a);
    if (a.find('=') != std::string::npos) continue;
    const std::size_t nameStart = a.find_first_not_of('-');
    const std::string name = nameStart == std::string::npos ? std::string() : a.substr(nameStart);
    if (std::find(valueFlags.begin(), valueFlags.end(), name) != valueFlags.end() && i + 1 < args.size()) {
      out.flags.push_back(args[++i]);
    }
  }
  return out;
}

SplitArgs splitUpdateArgs(const std::vector<std::string>& args) {
  return splitInterspersedFlagArgs(args, {kBaseURLFlag, kAPIKeyFlag, "kind", "message", "remote"});
}

SplitArgs splitKeySetArgs(const std::vector<std::string>& args) {
  return splitInterspersedFlagArgs(args, {kBaseURLFlag, "token"});
}

}  // namespace quorvel
