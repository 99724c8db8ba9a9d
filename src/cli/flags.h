#pragma once
// The flag syntax every command shares: one or two leading dashes, "=" or the
// next argument for values, parsing stops at the first positional argument or
// "--". Errors and help requests end the process inside `parseOrExit`, so a
// command never sees them; `parse` reports them instead, for tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class FlagSet {
 public:
  explicit FlagSet(std::string name);

  // The returned pointers stay valid for the FlagSet's lifetime.
  std::string* stringFlag(const std::string& name, std::string defaultValue, std::string help);
  std::int64_t* intFlag(const std::string& name, std::int64_t defaultValue, std::string help);
  bool* boolFlag(const std::string& name, bool defaultValue, std::string help);
  // A string flag whose default is a secret: the listing never shows it.
  std::string* credentialFlag(const std::string& name, std::string defaultValue, std::string help);

  struct Outcome {
    enum Kind { Ok, Help, Failed } kind = Ok;
    std::string message;  // the failure's message line
  };
  Outcome parse(const std::vector<std::string>& args);
  // Parses; on a flag error prints the message and the listing to standard
  // error and exits with status 2; on a help request prints the listing and
  // exits with status 0.
  void parseOrExit(const std::vector<std::string>& args);
  // As parseOrExit, with flags allowed before, between and after the
  // positional arguments: a value flag written without "=" takes the next
  // argument with it, and "--" ends the flags. Flags written anywhere are
  // applied, never taken for positional arguments.
  void parseInterspersedOrExit(const std::vector<std::string>& args);

  const std::vector<std::string>& args() const { return positional_; }
  // Whether the last parse met the flag on the command line (its value may
  // still equal the default).
  bool given(const std::string& name) const;
  // "Usage of <name>:" and one entry per flag, sorted by name.
  std::string listing() const;
  const std::string& name() const { return name_; }

 private:
  enum class Kind { String, Int, Bool };
  struct Flag {
    std::string name;
    Kind kind;
    std::string help;
    bool credential = false;
    bool given = false;
    std::string defaultString;
    std::int64_t defaultInt = 0;
    bool defaultBool = false;
    std::unique_ptr<std::string> s;
    std::unique_ptr<std::int64_t> i;
    std::unique_ptr<bool> b;
  };
  Flag* find(const std::string& name);
  Flag& add(const std::string& name, Kind kind, std::string help);

  std::string name_;
  std::vector<Flag> flags_;
  std::vector<std::string> positional_;
};

// What `quorvel help <command>` shows around a command's flag listing: once
// set, a help request prints the page on standard output (status 0) instead
// of the bare listing on standard error.
struct HelpPage {
  std::string head;  // usage line and description, ending in a blank line
  std::string tail;  // examples, starting with a blank line
};
void showHelpPageOnRequest(HelpPage page);

// Parses a whole number the way flag values are read: optional sign, then
// decimal, or 0x/0o/0b/leading-0 prefixes, underscores between digits.
struct IntParse {
  std::optional<std::int64_t> value;
  bool outOfRange = false;
};
IntParse parseIntLiteral(const std::string& text);

struct SplitArgs {
  std::vector<std::string> flags;
  std::vector<std::string> positional;
};
// Lets flags stand before, between or after positional arguments: a value
// flag written without "=" takes the next argument with it.
SplitArgs splitInterspersedFlagArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueFlags);
SplitArgs splitUpdateArgs(const std::vector<std::string>& args);
// For a command that takes no flags: a help request anywhere before "--"
// (spelled as the flag parser takes it, a value after '=' included) prints
// its (empty) flag listing and ends the process with status 0, so that
// asking for help never runs it. Other arguments are left to it.
void exitOnHelpRequest(const std::string& name, const std::vector<std::string>& args);
SplitArgs splitKeySetArgs(const std::vector<std::string>& args);

}  // namespace quorvel
