// The notifier's command line.
#include "command_line.h"

#include <getopt.h>

#include <cstddef>

#include "support/option_reader.h"

namespace notifier {

// Turns the notifier's arguments into a Request, or into an Asked when help or the version is
// wanted. Options are read and checked one at a time as the reader yields them; the operands are
// counted and checked only after the last option. The first problem found leaves as a UsageError,
// so a Request that is returned has passed every check here.
UsageError::UsageError(const std::string& problem) : std::runtime_error(problem) {}

namespace {

// Lies above any character value, so it cannot collide with a short option's letter in the switch.
constexpr int kVersionOption = 256;

// Matches the exact lower-case words only: "True", "1" and an empty value are all refused.
bool ParseBool(const std::string& option, const std::string& text) {
  if (text == "true") {
    return true;
  }
  if (text == "false") {
    return false;
  }
  throw UsageError("option " + option + " expects true or false, got '" + text + "'");
}

void CheckAddressee(const std::string& to) {
  if (to.empty()) {
    throw UsageError("ADDRESSEE is empty");
  }
  if (to == "@") {
    throw UsageError("ADDRESSEE '@' names no group");
  }
}

// "section:key": exactly one colon, text on both sides.
void CheckStringKey(const char* operand, const std::string& key) {
  // "mail:title" passes, with its colon at 4 and size 10; "mail", ":title", "mail:" and
  // "mail:title:x" each fail one of the four tests.
  const auto colon = key.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == key.size() ||
      key.find(':', colon + 1) != std::string::npos) {
    throw UsageError(std::string(operand) + " '" + key + "' is not of the form section:key");
  }
}

void CheckLink(const std::string& open, const std::string& close) {
  // "<a>" or "<a" followed by white space and attributes: "<abbr>" is no link.
  const bool anchor =
      open.size() >= 3 && open.compare(0, 2, "<a") == 0 && open.back() == '>' &&
      (open.size() == 3 || open[2] == ' ' || open[2] == '\t' || open[2] == '\n' || open[2] == '\r');
  if (!anchor) {
    throw UsageError("LINK_OPEN '" + open + "' is not an opening <a ...> tag");
  }
  if (close != "</a>") {
    throw UsageError("LINK_CLOSE '" + close + "' is not </a>");
  }
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  Request request;
  request.argv = args;

  constexpr option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  vakoplatform::OptionReader reader(args, "hc:b:e:", kLongOptions);
  bool haveApp = false;
  bool haveBubble = false;
  bool haveEmail = false;
  for (int c = reader.Next(); c != vakoplatform::OptionReader::kEnd; c = reader.Next()) {
    const std::string& option = reader.Spelling();
    switch (c) {
      case 'h':
        return Asked::kHelp;
      case kVersionOption:
        return Asked::kVersion;
      case vakoplatform::OptionReader::kMissingValue:
        throw UsageError("option " + option + " needs a value");
      case 'c':
      case 'b':
      case 'e':
        break;
      default:
        throw UsageError("unknown option '" + option + "'");
    }
    // Only c, b and e get past the switch, so the last branch here and in the chain below means
    // -e. The reference lets one check serve all three flags.
    bool& seen = c == 'c' ? haveApp : c == 'b' ? haveBubble : haveEmail;
    if (seen) {
      throw UsageError("option " + option + " is given more than once");
    }
    seen = true;
    const std::string& value = reader.Value();
    // "-c -b true ...": the next argument is an option, not -c's value.
    if (!reader.ValueAttached() && value.size() > 1 && value[0] == '-') {
      // A lone "-" is accepted as a value, and so is an attached one that starts with a dash, as
      // in "-c-x".
      throw UsageError("option " + option + " needs a value");
    }
    if (c == 'c') {
      if (value.empty()) {
        throw UsageError("option -c needs a non-empty application id");
      }
      request.app = value;
    } else if (c == 'b') {
      request.bubble = ParseBool(option, value);
    } else {
      request.email = ParseBool(option, value);
    }
  }
  if (!haveApp) {
    throw UsageError("option -c APP_ID is required");
  }

  const std::vector<std::string> operand = reader.Operands();
  const std::size_t operands = operand.size();
  // Four operands get their own message, because the likely slip is a missing LINK_CLOSE.
  if (operands == 4) {
    throw UsageError("LINK_OPEN is given without LINK_CLOSE");
  }
  if (operands != 3 && operands != 5) {
    throw UsageError(
        "expected 3 or 5 operands (ADDRESSEE TITLE_KEY MESSAGE_KEY "
        "[LINK_OPEN LINK_CLOSE]), got " +
        std::to_string(operands));
  }
  request.to = operand[0];
  request.titleKey = operand[1];
  request.messageKey = operand[2];
  CheckAddressee(request.to);
  CheckStringKey("TITLE_KEY", request.titleKey);
  CheckStringKey("MESSAGE_KEY", request.messageKey);
  // Both link fields are set together, so a Request holds either both or neither.
  if (operands == 5) {
    CheckLink(operand[3], operand[4]);
    request.linkOpen = operand[3];
    request.linkClose = operand[4];
  }
  return request;
}

}  // namespace notifier
