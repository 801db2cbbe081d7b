// The notifier's command line: what a request says, checked before anything
// is delivered.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace notifier {

// A command line the program cannot act on; what() names the problem.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& problem);
};

// One notification as the command line asks for it.
struct Request {
  std::string app;
  bool bubble = false;
  bool email = false;
  std::string to;
  std::string titleKey;
  std::string messageKey;
  std::optional<std::string> linkOpen;
  std::optional<std::string> linkClose;
  std::vector<std::string> argv;  // every argument as given, for the record
};

// A command line that asks for a text about the program instead.
enum class Asked { kHelp, kVersion };

using ParsedCommandLine = std::variant<Request, Asked>;

// Parses the arguments after the program name:
//   -c APP_ID [-b true|false] [-e true|false]
//   ADDRESSEE TITLE_KEY MESSAGE_KEY [LINK_OPEN LINK_CLOSE]
// Option values may be attached ("-cApp"); "--" ends the options. Gives
// Asked for --help (-h) or --version when no problem comes before it;
// throws UsageError naming the first problem found. Uses getopt's global
// state.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace notifier
