// vakokronotify: the stand-in notification program. It checks one
// notification request given on its command line and appends it, as one JSON
// record, to the platform's notification spool.
//
//   vakokronotify -c APP_ID [-b true|false] [-e true|false]
//                 ADDRESSEE TITLE_KEY MESSAGE_KEY [LINK_OPEN LINK_CLOSE]
//
// Spool: $VAKO_STATE_DIR/notifications.jsonl ("/var/lib/vako" when the
// variable is unset or empty); the directory must exist, the file is created
// with mode 0644 when missing. Each notification is one line holding one
// compact JSON object; jsoncpp writes the members in this (sorted) order:
//   "app"          string       the sending application's id (-c)
//   "argv"         array        every argument after argv[0], as given
//   "bubble"       bool         show a pop-up on the desktop (-b; default false)
//   "email"        bool         also send by e-mail (-e; default false)
//   "link_close"   string|null  "</a>", or null without link markup
//   "link_open"    string|null  the opening "<a ...>" tag, or null
//   "message_key"  string       "section:key" of the message text
//   "pid"          int          the sender's process id
//   "time"         int          seconds since the epoch at delivery
//   "title_key"    string       "section:key" of the title
//   "to"           string       "@group" or a user name
// Text outside ASCII is written as \u escapes (bytes that are not UTF-8 as
// \ufffd), so every line is plain ASCII and the line break ends a record.
// Writers append under an exclusive flock of the spool file, one whole line
// per write loop, then fsync; a reader taking a shared flock sees whole lines
// only. A line left unterminated by a sender that died mid-write is ended
// before the next record, so one torn record never swallows another.
//
// Exit status: 0 delivered, 1 not delivered (the message names the file),
// 2 bad usage (the message names the problem).
#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/json_text.h"
#include "support/retry.h"
#include "support/state_dir.h"
#include "support/unique_fd.h"
#include "support/write_all.h"

namespace {

constexpr char kProgram[] = "vakokronotify";
constexpr char kUsage[] =
    "usage: vakokronotify -c APP_ID [-b true|false] [-e true|false] "
    "ADDRESSEE TITLE_KEY MESSAGE_KEY [LINK_OPEN LINK_CLOSE]\n";
constexpr char kHelp[] =
    "Sends one notification of an application to a user or a group.\n"
    "\n"
    "  -c APP_ID        id of the sending application (required)\n"
    "  -b true|false    also show a pop-up on the desktop (default false)\n"
    "  -e true|false    also send the notification by e-mail (default false)\n"
    "  --help           show this text\n"
    "\n"
    "  ADDRESSEE        \"@GROUP\" or a user name\n"
    "  TITLE_KEY        string key \"section:key\" of the title\n"
    "  MESSAGE_KEY      string key \"section:key\" of the message\n"
    "  LINK_OPEN        opening link markup \"<a ...>\" (together with LINK_CLOSE)\n"
    "  LINK_CLOSE       closing link markup \"</a>\"\n"
    "\n"
    "The notification is appended to $VAKO_STATE_DIR/notifications.jsonl\n"
    "(default /var/lib/vako). Exit status: 0 delivered, 1 not delivered,\n"
    "2 bad usage.\n";
constexpr char kSpoolName[] = "notifications.jsonl";
constexpr int kExitUndelivered = 1;
constexpr int kExitUsage = 2;

// A command line the program cannot act on; what() names the problem.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& problem);
};

UsageError::UsageError(const std::string& problem) : std::runtime_error(problem) {}

// A notification that could not be written; what() names file and cause.
class DeliveryError : public std::runtime_error {
 public:
  DeliveryError(const std::string& action, const std::string& path, int error);
  DeliveryError(const std::string& action, const std::string& path, const std::string& reason);
};

DeliveryError::DeliveryError(const std::string& action, const std::string& path, int error)
    : DeliveryError(action, path, std::string(std::strerror(error))) {}

DeliveryError::DeliveryError(const std::string& action, const std::string& path,
                             const std::string& reason)
    : std::runtime_error("cannot " + action + " " + path + ": " + reason) {}

struct Request {
  std::string app;
  bool bubble = false;
  bool email = false;
  std::string to;
  std::string titleKey;
  std::string messageKey;
  std::optional<std::string> linkOpen;
  std::optional<std::string> linkClose;
  std::vector<std::string> argv;
};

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

// Returns std::nullopt when help was asked for.
std::optional<Request> ParseCommandLine(int argc, char** argv) {
  Request request;
  request.argv.assign(argv + 1, argv + argc);
  const std::vector<std::string>& args = request.argv;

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

std::string SpoolPath() { return vakoplatform::InDir(vakoplatform::StateDir(), kSpoolName); }

std::string RecordLine(const Request& request) {
  Json::Value record(Json::objectValue);
  record["time"] = Json::Int64{std::time(nullptr)};
  record["pid"] = Json::Int64{getpid()};
  record["app"] = request.app;
  record["bubble"] = request.bubble;
  record["email"] = request.email;
  record["to"] = request.to;
  record["title_key"] = request.titleKey;
  record["message_key"] = request.messageKey;
  record["link_open"] = request.linkOpen ? Json::Value(*request.linkOpen) : Json::Value();
  record["link_close"] = request.linkClose ? Json::Value(*request.linkClose) : Json::Value();
  Json::Value& argv = record["argv"] = Json::Value(Json::arrayValue);
  for (const std::string& arg : request.argv) {
    argv.append(arg);
  }
  return vakoplatform::CompactJsonLine(record, false);
}

// Opens the spool for appending, creating it 0644 whatever the umask.
int OpenSpool(const std::string& path) {
  // Read access too: the last byte tells whether a torn line needs ending.
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY;
  // Another sender may create or a cleaner remove the file between the two
  // opens; a few rounds settle either race.
  for (int round = 0; round < 3; ++round) {
    const int created =
        vakoplatform::RetryOnEintr([&] { return open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644); });
    if (created >= 0) {
      static_cast<void>(fchmod(created, 0644));
      return created;
    }
    if (errno != EEXIST) {
      return -1;
    }
    const int existing = vakoplatform::RetryOnEintr([&] { return open(path.c_str(), kFlags); });
    if (existing >= 0 || errno != ENOENT) {
      return existing;
    }
  }
  return -1;
}

void Deliver(const std::string& path, std::string line) {
  // Closing the spool also releases its flock.
  const vakoplatform::UniqueFd spool(OpenSpool(path));
  if (spool.Get() < 0) {
    throw DeliveryError("open", path, errno);
  }
  struct stat info {};
  if (fstat(spool.Get(), &info) != 0) {
    throw DeliveryError("inspect", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw DeliveryError("append to", path, "not a regular file");
  }
  if (vakoplatform::RetryOnEintr([&] { return flock(spool.Get(), LOCK_EX); }) != 0) {
    throw DeliveryError("lock", path, errno);
  }
  // Only now, under the lock, is the end of the file ours.
  if (fstat(spool.Get(), &info) != 0) {
    throw DeliveryError("inspect", path, errno);
  }
  const off_t end = info.st_size;
  if (end > 0) {
    char last = '\n';
    if (pread(spool.Get(), &last, 1, end - 1) == 1 && last != '\n') {
      line.insert(line.begin(), '\n');
    }
  }
  if (const int error = vakoplatform::WriteAll(spool.Get(), line); error != 0) {
    // A partial line would corrupt the next record too: take it back. If
    // even that fails, the next sender ends the torn line before its own.
    if (ftruncate(spool.Get(), end) != 0) {
      // Nothing left to try; the write error is the one to report.
    }
    throw DeliveryError("write to", path, error);
  }
  if (fsync(spool.Get()) != 0) {
    throw DeliveryError("sync", path, errno);
  }
}

std::string Summary(const Request& request) {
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

}  // namespace

int main(int argc, char** argv) {
  // A reader of our stdout that went away must not turn a delivered
  // notification into a death by signal.
  static_cast<void>(signal(SIGPIPE, SIG_IGN));
  std::optional<Request> request;
  try {
    request = ParseCommandLine(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "%s: %s\n%s", kProgram, error.what(), kUsage);
    return kExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: notification not delivered: %s\n", kProgram, error.what());
    return kExitUndelivered;
  }
  if (!request) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return std::fflush(stdout) == 0 ? EXIT_SUCCESS : kExitUndelivered;
  }
  const std::string path = SpoolPath();
  try {
    Deliver(path, RecordLine(*request));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: notification not delivered: %s\n", kProgram, error.what());
    return kExitUndelivered;
  }
  std::fputs(Summary(*request).c_str(), stdout);
  std::fflush(stdout);
  return EXIT_SUCCESS;
}
