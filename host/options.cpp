// Parsing of the host's command line (documented in its help text).
#include "options.h"

#include <cstddef>
#include <cstdio>
#include <vector>

#include "escape.h"

namespace vakohost {
namespace {

// Turns the command line into Options and a Parsed verdict in two stages: a loop consumes the
// leading options, then what is left is matched by position. Option values go through TakeValue,
// which shares the loop's index and may move it past a separate argument. Every kError return has
// printed one line through UsageError, here or inside TakeValue, so a caller need not print
// another.
void UsageError(const std::string& problem) {
  PrintLine(stderr, std::string(kProgram) + ": " + problem + " (see " + kProgram + " --help)");
}

// Whether `arg` is the option `name`, as "NAME" or "NAME=VALUE".
bool IsOption(const std::string& arg, const std::string& name) {
  // compare() clips to the length of arg, so a shorter argument simply differs and
  // arg[name.size()] is never read past the end. The "=" test keeps "--platforms" from passing as
  // "--platform".
  return arg.compare(0, name.size(), name) == 0 &&
         (arg.size() == name.size() || arg[name.size()] == '=');
}

// The non-empty value of the option `name` at args[*i], given as
// "NAME=VALUE" or as the next argument (then *i moves past it); false after
// a usage message.
bool TakeValue(const std::vector<std::string>& args, std::size_t* i, const std::string& name,
               const std::string& what, std::string* value) {
  const std::string& arg = args[*i];
  // Relies on IsOption having matched: a longer argument has "=" right after the name, so
  // "--ident=ab" yields the text from index 8, "ab". A separate value is taken even when it starts
  // with "-".
  if (arg.size() > name.size()) {
    *value = arg.substr(name.size() + 1);
  } else if (*i + 1 < args.size()) {
    *value = args[++*i];
  } else {
    UsageError("option " + name + " needs a " + what);
    return false;
  }
  if (value->empty()) {
    UsageError("option " + name + " needs a non-empty " + what);
    return false;
  }
  return true;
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
    // An empty argument or a lone "-" is an operand, so it ends the options and becomes PLUGIN.
    if (arg.size() < 2 || arg[0] != '-') {
      break;
    }
    if (arg == "-h" || arg == "--help") {
      return Parsed::kShowHelp;
    }
    if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
    } else if (IsOption(arg, "--ident")) {
      if (!TakeValue(args, &i, "--ident", "NAME", &options->ident)) {
        return Parsed::kError;
      }
    } else if (IsOption(arg, "--platform")) {
      if (!TakeValue(args, &i, "--platform", "DIR", &options->platformDir)) {
        return Parsed::kError;
      }
    } else if (IsOption(arg, "--make-platform")) {
      if (!TakeValue(args, &i, "--make-platform", "DIR", &options->platformDir)) {
        return Parsed::kError;
      }
      // TakeValue left i on the last argument it used: for "--make-platform d" i is 1 and the size
      // 2.
      if (i + 1 != args.size()) {
        UsageError("too many arguments after --make-platform DIR");
        return Parsed::kError;
      }
      return Parsed::kMakePlatform;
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
  // Tested before the operand count, so an event named "--events" cannot be given in the PLUGIN
  // EVENT DATA form.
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

}  // namespace vakohost
