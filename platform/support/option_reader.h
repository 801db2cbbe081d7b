// The options at the front of a command line, read with getopt_long: the one
// way the stand-ins' programs read theirs.
#pragma once

#include <getopt.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vakoplatform {

class OptionReader {
 public:
  enum : int {
    kEnd = -1,           // no option is left: Operands() holds the rest
    kUnknown = '?',      // Spelling() names what is no option of the program
    kMissingValue = ':'  // Spelling() names the option given last without its value
  };

  // Reads `args`, the arguments after the program name, against
  // getopt_long's `shortOptions` (its letters, a colon after each that takes
  // a value) and `longOptions` (ending in a row of zeros; flag null, val a
  // letter of `shortOptions` for a long spelling of it, else 256 or above).
  // Options end at the first operand or after "--"; a long option may be
  // abbreviated as long as the abbreviation names only it. Uses getopt's
  // global state, so one reader reads at a time.
  OptionReader(std::vector<std::string> args, const char* shortOptions, const option* longOptions);
  // getopt reads the arguments in place.
  OptionReader(const OptionReader&) = delete;
  OptionReader& operator=(const OptionReader&) = delete;

  // The next option's val, or kEnd, kUnknown or kMissingValue.
  int Next();

  // The option read last as written ("-c", "--platform", whatever its
  // abbreviation); for kUnknown, the whole argument when it is long.
  const std::string& Spelling() const { return spelling_; }
  // Its value, and whether that was attached ("-cX", "--ident=X") rather
  // than the next argument.
  const std::string& Value() const { return value_; }
  bool ValueAttached() const { return attached_; }

  // After kEnd: the arguments left, and whether "--" ended the options.
  std::vector<std::string> Operands() const;
  bool EndedByDoubleDash() const { return endedByDoubleDash_; }

  // Whether `arg`, given as an operand, spells one of the options read
  // here: a misplaced option rather than an operand.
  bool SpellsAnOption(const std::string& arg) const;

 private:
  const char* Arg(int index) const { return argv_[static_cast<std::size_t>(index)]; }
  // The name of the long option whose val is `val`, or "" when none has it.
  const char* LongName(int val) const;
  // How messages name the long option of `val` ("--name") or the letter
  // `letter` ("-c").
  std::string LongSpelling(int val) const;
  static std::string ShortSpelling(int letter);

  std::vector<std::string> args_;
  std::vector<char*> argv_;  // getopt's view of args_: a program name, then args_
  std::string shortOptions_;
  const option* longOptions_;
  std::string spelling_;
  std::string value_;
  bool attached_ = false;
  bool endedByDoubleDash_ = false;
};

}  // namespace vakoplatform
