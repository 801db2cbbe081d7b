// Parsing of the host's command line (documented in its help text).
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "escape.h"
#include "support/option_reader.h"

namespace vakohost {
namespace {

// The vals of the options that have no short spelling.
enum : int { kIdent = 256, kPlatform, kMakePlatform, kVersion, kMaxLine };

// Neither letter is followed by a colon, so neither takes a value.
constexpr char kShortOptions[] = "qh";
// The vals 'q' and 'h' are those of the short spellings, so both spellings reach the same case in
// ParseArguments. The other vals start at 256, above any character, and cannot collide with a
// letter. The entry of nulls ends the table.
constexpr option kLongOptions[] = {
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"ident", required_argument, nullptr, kIdent},
    {"platform", required_argument, nullptr, kPlatform},
    {"make-platform", required_argument, nullptr, kMakePlatform},
    {"max-line", required_argument, nullptr, kMaxLine},
    {nullptr, 0, nullptr, 0},
};

// Each return of kError follows exactly one call of this, which keeps the promise of a one-line
// message.
void UsageError(const std::string& problem) {
  PrintLine(stderr, std::string(kProgram) + ": " + problem + " (see " + kProgram + " --help)");
}

// The option's non-empty value; false after a usage message.
bool TakeValue(const vakoplatform::OptionReader& reader, const std::string& what,
               std::string* value) {
  // An empty value, as in `--ident=`, is a value that is present, so it needs its own test here;
  // kMissingValue covers the option with none at all.
  if (reader.Value().empty()) {
    UsageError("option " + reader.Spelling() + " needs a non-empty " + what);
    return false;
  }
  *value = reader.Value();
  return true;
}

// `text` as a count of bytes: digits only, above 0; false after a usage
// message.
bool TakeBytes(const std::string& name, const std::string& text, std::size_t* bytes) {
  // strtoull sets errno on overflow but never clears it, so an ERANGE left by an earlier call
  // would refuse a good number.
  errno = 0;
  // Digits only, so strtoull reads all of them (none: 0).
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // The digit test refuses what strtoull would accept: "12k" reads as 12, and "-1" wraps round to
  // the largest value. "000" passes that test and falls to `value == 0`. The comparison with the
  // largest size_t matters where that type is narrower than unsigned long long.
  if (text.find_first_not_of("0123456789") != std::string::npos || errno == ERANGE || value == 0 ||
      value > static_cast<std::size_t>(-1)) {
    UsageError("option " + name + " needs a positive whole number of BYTES, not " + Quoted(text));
    return false;
  }
  *bytes = static_cast<std::size_t>(value);
  return true;
}

// Serves the message for an option given without its value; `--platform` and `--make-platform`
// both come out as DIR.
const char* ValueName(const std::string& option) {
  if (option == "--ident") {
    return "NAME";
  }
  return option == "--max-line" ? "number of BYTES" : "DIR";
}

}  // namespace

// Options come first, then the operands. The first error, `--help` or `--version` ends the parse
// at once, so whatever follows it goes unchecked. Fields set before an error keep their new
// values. `argc` must be at least 1, since the program's name is skipped.
Parsed ParseArguments(int argc, char** argv, Options* options) {
  vakoplatform::OptionReader reader(std::vector<std::string>(argv + 1, argv + argc), kShortOptions,
                                    kLongOptions);
  for (int c = reader.Next(); c != vakoplatform::OptionReader::kEnd; c = reader.Next()) {
    switch (c) {
      case 'h':
        return Parsed::kShowHelp;
      case kVersion:
        return Parsed::kShowVersion;
      case 'q':
        options->quiet = true;
        break;
      case kIdent:
        if (!TakeValue(reader, "NAME", &options->ident)) {
          return Parsed::kError;
        }
        break;
      case kPlatform:
        if (!TakeValue(reader, "DIR", &options->platformDir)) {
          return Parsed::kError;
        }
        break;
      case kMaxLine: {
        std::string bytes;
        // The order matters: an empty value gets its own message and never reaches TakeBytes. On
        // failure maxLine keeps its earlier value.
        if (!TakeValue(reader, "number of BYTES", &bytes) ||
            !TakeBytes(reader.Spelling(), bytes, &options->maxLine)) {
          return Parsed::kError;
        }
        break;
      }
      case kMakePlatform:
        if (!TakeValue(reader, "DIR", &options->platformDir)) {
          return Parsed::kError;
        }
        // This must be the last thing on the line: `-q --make-platform d` passes, `--make-platform
        // d -q` does not. The operands are looked at only once Next has reported the end.
        if (reader.Next() != vakoplatform::OptionReader::kEnd || !reader.Operands().empty()) {
          UsageError("too many arguments after --make-platform DIR");
          return Parsed::kError;
        }
        return Parsed::kMakePlatform;
      case vakoplatform::OptionReader::kMissingValue:
        UsageError("option " + reader.Spelling() + " needs a " + ValueName(reader.Spelling()));
        return Parsed::kError;
      default:
        UsageError("unknown option " + Quoted(reader.Spelling()));
        return Parsed::kError;
    }
  }

  const std::vector<std::string> rest = reader.Operands();
  if (rest.empty()) {
    UsageError("missing PLUGIN");
    return Parsed::kError;
  }
  options->plugin = rest[0];
  // An empty argument still counts as an operand, so the test for a missing PLUGIN does not catch
  // it.
  if (options->plugin.empty()) {
    UsageError("PLUGIN is empty");
    return Parsed::kError;
  }
  // No event is named like an option and no DATA is: such an argument is an
  // option put in the wrong place, unless "--" said that none follow.
  if (!reader.EndedByDoubleDash()) {
    // Starts at 1 because rest[0] is PLUGIN. `--events` is not in kLongOptions; it is matched by
    // hand below.
    for (std::size_t i = 1; i < rest.size(); ++i) {
      if (reader.SpellsAnOption(rest[i])) {
        UsageError("option " + Quoted(rest[i]) + " after PLUGIN: options go before PLUGIN");
        return Parsed::kError;
      }
    }
  }
  // Tested from two operands on, so that `PLUGIN --events` alone is told that FILE is missing.
  // This also holds after "--", so no single event can be named `--events`.
  if (rest.size() >= 2 && rest[1] == "--events") {
    if (rest.size() != 3) {
      UsageError(rest.size() == 2 ? "option --events needs a FILE"
                                  : "too many arguments after --events FILE");
      return Parsed::kError;
    }
    options->stream = true;
    options->eventsFile = rest[2];
    return Parsed::kRun;
  }
  // One or two operands are too few, four or more too many. An empty EVENT or DATA is accepted as
  // given.
  if (rest.size() != 3) {
    UsageError(rest.size() < 3 ? "missing EVENT and DATA, or --events FILE"
                               : "too many arguments after PLUGIN EVENT DATA");
    return Parsed::kError;
  }
  options->event = rest[1];
  options->data = rest[2];
  return Parsed::kRun;
}

}  // namespace vakohost
