// Reading a command line's options with getopt_long; see option_reader.h.
#include "support/option_reader.h"

#include <cstring>
#include <utility>

namespace vakoplatform {

OptionReader::OptionReader(std::vector<std::string> args, const char* shortOptions,
                           const option* longOptions)
    : args_(std::move(args)),
      // "+": options end at the first operand, as POSIX has it; ":": a
      // missing value is told apart from an unknown option.
      shortOptions_(std::string("+:") + shortOptions),
      longOptions_(longOptions) {
  static char programName[] = "";
  argv_.push_back(programName);
  for (std::string& arg : args_) {
    argv_.push_back(&arg[0]);
  }
  argv_.push_back(nullptr);
  // 0 starts getopt afresh, forgetting a previous reader's position inside
  // a cluster of short options.
  optind = 0;
  opterr = 0;
}

int OptionReader::Next() {
  const int argc = static_cast<int>(argv_.size()) - 1;
  const int before = optind == 0 ? 1 : optind;
  int longIndex = -1;
  const int c = getopt_long(argc, argv_.data(), shortOptions_.c_str(), longOptions_, &longIndex);
  spelling_.clear();
  value_.clear();
  attached_ = false;
  // The argument getopt stopped in, or last consumed whole. glibc's getopt
  // leaves optind within 1..argc after every call; the bounds keep one that
  // did not from reading outside argv.
  const std::string current =
      optind >= 1 && optind <= argc ? Arg(optind - 1) : "";  // GCOVR_EXCL_BR_LINE: see above
  const bool isLong = current.compare(0, 2, "--") == 0;
  if (c == -1) {
    // Options end over an argument only at "--" (glibc's getopt steps over
    // nothing else at the end); the look at it keeps another from passing
    // for one.
    endedByDoubleDash_ = optind == before + 1 &&
                         std::strcmp(Arg(before), "--") == 0;  // GCOVR_EXCL_BR_LINE: see above
    return kEnd;
  }
  if (c == '?') {
    // A long option getopt does not know (optopt 0), or one given a value
    // it takes none of (optopt its val), is named by its whole argument.
    if (optopt == 0 || (isLong && *LongName(optopt) != '\0')) {
      spelling_ = current;
    } else {
      spelling_ = ShortSpelling(optopt);
    }
    return kUnknown;
  }
  if (c == ':') {
    spelling_ = isLong ? LongSpelling(optopt) : ShortSpelling(optopt);
    return kMissingValue;
  }
  bool takesValue = false;
  if (longIndex >= 0) {
    spelling_ = std::string("--") + longOptions_[longIndex].name;
    takesValue = longOptions_[longIndex].has_arg != no_argument;
  } else {
    spelling_ = ShortSpelling(c);
    const std::string::size_type letter = shortOptions_.find(static_cast<char>(c), 2);
    takesValue = letter + 1 < shortOptions_.size() && shortOptions_[letter + 1] == ':';
  }
  // optarg is read only where getopt set it: not every getopt clears it.
  if (takesValue && optarg != nullptr) {
    value_ = optarg;
    attached_ = optarg != Arg(optind - 1);
  }
  return c;
}

std::vector<std::string> OptionReader::Operands() const {
  const auto first = static_cast<std::size_t>(optind == 0 ? 1 : optind) - 1;
  return {args_.begin() + static_cast<std::ptrdiff_t>(first), args_.end()};
}

bool OptionReader::SpellsAnOption(const std::string& arg) const {
  if (arg.compare(0, 2, "--") == 0) {
    const std::string::size_type equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
    if (name.empty()) {
      return false;
    }
    for (const option* o = longOptions_; o->name != nullptr; ++o) {
      if (std::strncmp(o->name, name.c_str(), name.size()) == 0) {
        return true;
      }
    }
    return false;
  }
  if (arg.size() < 2 || arg[0] != '-') {
    return false;
  }
  const std::string::size_type letter = shortOptions_.find(arg[1], 2);
  return arg[1] != ':' && letter != std::string::npos;
}

const char* OptionReader::LongName(int val) const {
  for (const option* o = longOptions_; o->name != nullptr; ++o) {
    if (o->val == val) {
      return o->name;
    }
  }
  return "";
}

std::string OptionReader::LongSpelling(int val) const { return std::string("--") + LongName(val); }

std::string OptionReader::ShortSpelling(int letter) {
  return std::string{'-', static_cast<char>(letter)};
}

}  // namespace vakoplatform
