// The notifier's command line.
#include "command_line.h"

#include <cstddef>

namespace notifier {

UsageError::UsageError(const std::string& problem) : std::runtime_error(problem) {}

namespace {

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

std::optional<Request> ParseCommandLine(const std::vector<std::string>& args) {
  Request request;
  request.argv = args;

  bool haveApp = false;
  bool haveBubble = false;
  bool haveEmail = false;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      break;
    }
    if (arg == "--help" || arg == "-h") {
      return std::nullopt;
    }
    const char letter = arg[1];
    if (letter == '-' || (letter != 'c' && letter != 'b' && letter != 'e')) {
      throw UsageError("unknown option '" + arg + "'");
    }
    const std::string option = arg.substr(0, 2);
    bool& seen = letter == 'c' ? haveApp : letter == 'b' ? haveBubble : haveEmail;
    if (seen) {
      throw UsageError("option " + option + " is given more than once");
    }
    seen = true;
    std::string value;
    if (arg.size() > 2) {
      value = arg.substr(2);
    } else if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
      value = args[++i];
    } else {
      throw UsageError("option " + option + " needs a value");
    }
    if (letter == 'c') {
      if (value.empty()) {
        throw UsageError("option -c needs a non-empty application id");
      }
      request.app = value;
    } else if (letter == 'b') {
      request.bubble = ParseBool(option, value);
    } else {
      request.email = ParseBool(option, value);
    }
  }
  if (!haveApp) {
    throw UsageError("option -c APP_ID is required");
  }

  const std::size_t operands = args.size() - i;
  if (operands == 4) {
    throw UsageError("LINK_OPEN is given without LINK_CLOSE");
  }
  if (operands != 3 && operands != 5) {
    throw UsageError(
        "expected 3 or 5 operands (ADDRESSEE TITLE_KEY MESSAGE_KEY "
        "[LINK_OPEN LINK_CLOSE]), got " +
        std::to_string(operands));
  }
  request.to = args[i];
  request.titleKey = args[i + 1];
  request.messageKey = args[i + 2];
  CheckAddressee(request.to);
  CheckStringKey("TITLE_KEY", request.titleKey);
  CheckStringKey("MESSAGE_KEY", request.messageKey);
  if (operands == 5) {
    CheckLink(args[i + 3], args[i + 4]);
    request.linkOpen = args[i + 3];
    request.linkClose = args[i + 4];
  }
  return request;
}

}  // namespace notifier
