// vakokronotify: the stand-in notification program. It checks one
// notification request given on its command line and appends it, as one JSON
// record, to the platform's notification spool.
//
//   vakokronotify -c APP_ID [-b true|false] [-e true|false]
//                 ADDRESSEE TITLE_KEY MESSAGE_KEY [LINK_OPEN LINK_CLOSE]
//
// Spool: $VAKO_STATE_DIR/notifications.jsonl ("/var/lib/vako" when the
// variable is unset or empty), one JSON record a line; the record's format is
// at RecordLine and the spool's rules at Deliver (spool.h).
//
// Exit status: 0 delivered, 1 not delivered (the message names the file),
// 2 bad usage (the message names the problem).
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "command_line.h"
#include "spool.h"

namespace {

constexpr char kProgram[] = "vakokronotify";
constexpr char kUsage[] =
    "Usage: vakokronotify -c APP_ID [-b true|false] [-e true|false] "
    "ADDRESSEE TITLE_KEY MESSAGE_KEY [LINK_OPEN LINK_CLOSE]\n";
constexpr char kHelp[] =
    "Sends one notification of an application to a user or a group.\n"
    "\n"
    "  -c APP_ID        id of the sending application (required)\n"
    "  -b true|false    also show a pop-up on the desktop (default false)\n"
    "  -e true|false    also send the notification by e-mail (default false)\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the program's version and exit\n"
    "\n"
    "  ADDRESSEE        \"@GROUP\" or a user name\n"
    "  TITLE_KEY        string key \"section:key\" of the title\n"
    "  MESSAGE_KEY      string key \"section:key\" of the message\n"
    "  LINK_OPEN        opening link markup \"<a ...>\" (together with LINK_CLOSE)\n"
    "  LINK_CLOSE       closing link markup \"</a>\"\n"
    "\n"
    "The notification is appended to $VAKO_STATE_DIR/notifications.jsonl\n"
    "(default /var/lib/vako).\n"
    "\n"
    "Exit status:\n"
    "  0  delivered, or help or version printed\n"
    "  1  not delivered\n"
    "  2  bad usage\n";
constexpr char kVersion[] = "vakokronotify " VAKO_VERSION "\n";
constexpr int kExitUndelivered = 1;
constexpr int kExitUsage = 2;

std::string Summary(const notifier::Request& request) {
  std::string text = std::string(kProgram) + ": " + request.to + " <- " + request.messageKey +
                     " (app " + request.app;
  if (request.bubble) {
    text += ", bubble";
  }
  if (request.email) {
    text += ", email";
  }
  if (request.linkOpen) {
    text += ", link";
  }
  return text + ")\n";
}

// Does what the command line `args` asks: prints the text asked for, or
// delivers the request and says so. Throws UsageError for a command line it
// cannot act on, and anything else when the notification was not delivered.
int Act(const std::vector<std::string>& args) {
  const notifier::ParsedCommandLine parsed = notifier::ParseCommandLine(args);
  const notifier::Request* request = std::get_if<notifier::Request>(&parsed);
  if (request == nullptr) {
    if (std::get<notifier::Asked>(parsed) == notifier::Asked::kVersion) {
      std::fputs(kVersion, stdout);
    } else {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
    }
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : kExitUndelivered;
  }
  // Made first: once the record is in the spool, nothing may fail and
  // report it undelivered.
  const std::string summary = Summary(*request);
  notifier::Deliver(notifier::RecordLine(*request));
  std::fputs(summary.c_str(), stdout);
  std::fflush(stdout);
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of our stdout that went away must not turn a delivered
  // notification into a death by signal.
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  // Every exception thrown here is a std::exception (ours, jsoncpp's, the
  // standard library's): the way past both handlers, whose branch is
  // counted at the first, is never taken.
  try {
    return Act(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const notifier::UsageError& error) {  // GCOVR_EXCL_BR_LINE: see above
    std::fprintf(stderr, "%s: %s\n%s", kProgram, error.what(), kUsage);
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: notification not delivered: %s\n", kProgram, error.what());
    return kExitUndelivered;
  }
}
