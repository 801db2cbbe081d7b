// Parsing of the host's command line (documented in its help text).
#include "options.h"

#include <cstddef>
#include <cstdio>
#include <vector>

#include "escape.h"

namespace fihost {
namespace {

// Turns the host's arguments into an Options in two passes: leading options first, then the
// operands after them. The operands pick the mode, either a single event with its data or a stream
// of events from a file. Each problem prints one line to standard error and ends the parse with
// kError, and fields set before that point stay set.
void UsageError(const std::string& problem) {
  PrintLine(stderr, std::string(kProgram) + ": " + problem + " (see " + kProgram + " --help)");
}

}  // namespace

Parsed ParseArguments(int argc, char** argv, Options* options) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // A lone "-" counts as an operand, hence the size check.
    if (arg.size() < 2 || arg[0] != '-') {
      break;
    }
    if (arg == "-h" || arg == "--help") {
      return Parsed::kShowHelp;
    }
    if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--ident" || arg.compare(0, 8, "--ident=") == 0) {
      // "--ident" alone is 7 characters, so anything longer is the "--ident=NAME" form and the
      // name starts at index 8; "--ident=" gives an empty name, rejected below.
      if (arg.size() > 7) {
        options->ident = arg.substr(8);
      } else if (i + 1 < args.size()) {
        options->ident = args[++i];
      } else {
        UsageError("option --ident needs a NAME");
        return Parsed::kError;
      }
      if (options->ident.empty()) {
        UsageError("option --ident needs a non-empty NAME");
        return Parsed::kError;
      }
    } else {
      UsageError("unknown option " + Quoted(arg));
      return Parsed::kError;
    }
  }
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (rest.empty()) {
    UsageError("missing PLUGIN");
    return Parsed::kError;
  }
  options->plugin = rest[0];
  if (options->plugin.empty()) {
    UsageError("PLUGIN is empty");
    return Parsed::kError;
  }
  // "--events" is recognised only right after PLUGIN, so it can never be an EVENT name.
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
  if (rest.size() != 3) {
    UsageError(rest.size() < 3 ? "missing EVENT and DATA, or --events FILE"
                               : "too many arguments after PLUGIN EVENT DATA");
    return Parsed::kError;
  }
  options->event = rest[1];
  options->data = rest[2];
  return Parsed::kRun;
}

}  // namespace fihost
