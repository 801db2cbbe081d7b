// fileindex-host: the stand-in file-index service. It loads an event-handler
// plug-in as the service does and dispatches events to its Handler, one from
// the command line or a stream of JSON lines, reporting each outcome on one
// greppable line. The help text below is the reference for its behaviour.
#include <cxxabi.h>
#include <syslog.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <json/json.h>

#include "common/error.h"
#include "event_handler/handler.h"
#include "host/plugin.h"
#include "line_reader.h"

namespace {

constexpr char kProgram[] = "fileindex-host";
constexpr int kExitOk = 0;
constexpr int kExitEventFailed = 1;
// Covers more than bad usage: Run also returns it when the event file or the plug-in cannot be
// used, and main when an exception escapes Run.
constexpr int kExitUsage = 2;
constexpr int kJsonDepthLimit = 1000;

constexpr char kHelp[] =
    "Usage: fileindex-host [OPTIONS] PLUGIN EVENT DATA\n"
    "       fileindex-host [OPTIONS] PLUGIN --events FILE\n"
    "       fileindex-host --help\n"
    "\n"
    "Stand-in file-index service: loads the event-handler plug-in PLUGIN as the\n"
    "service does and calls its Handler(event, data) for each event.\n"
    "\n"
    "  PLUGIN EVENT DATA     dispatch the event EVENT with the payload DATA, which\n"
    "                        is JSON text of any type\n"
    "  PLUGIN --events FILE  dispatch a stream of events, one JSON object per line:\n"
    "                          {\"event\": \"NAME\", \"data\": <any JSON>}\n"
    "                        other members are ignored, blank lines are skipped;\n"
    "                        FILE \"-\" reads standard input\n"
    "\n"
    "Options (before PLUGIN; \"--\" ends them):\n"
    "  -q, --quiet           print no \"ok\" line for an event that succeeds\n"
    "  --ident NAME          syslog identity (default \"fileindex-host\")\n"
    "  -h, --help            print this help and exit\n"
    "\n"
    "Loading: PLUGIN is opened with dlopen(RTLD_NOW | RTLD_LOCAL), its symbol\n"
    "\"Handler\" is looked up with dlsym, and it is closed again at exit. A PLUGIN\n"
    "without a slash names a file in the current directory (it is opened as\n"
    "\"./PLUGIN\") and is never searched for in the library path. Syslog is opened\n"
    "with LOG_PID | LOG_PERROR on LOG_USER, so the plug-in's log lines are also\n"
    "copied to standard error.\n"
    "\n"
    "JSON is read strictly: no comments, no trailing commas, no duplicate keys,\n"
    "nothing after the value, nesting at most 1000 deep. Lines may be of any\n"
    "length.\n"
    "\n"
    "Output: one line per event or bad line. NAME is quoted, with \\\", \\\\ and\n"
    "control characters escaped (\\n, \\t, \\xHH); control characters in the other\n"
    "texts are escaped the same way. N is the line number in FILE, blank lines\n"
    "counted; a single event is event 1 and its DATA is line 1.\n"
    "  stdout  fileindex-host: event N \"NAME\" ok\n"
    "  stderr  fileindex-host: event N \"NAME\" failed: vakotrovik::Error code=CODE: TEXT (reason: "
    "REASON)\n"
    "          fileindex-host: event N \"NAME\" failed: TYPE: WHAT\n"
    "          fileindex-host: event N \"NAME\" failed: unknown exception (type TYPE)\n"
    "          fileindex-host: line N: invalid JSON: PARSER MESSAGE\n"
    "          fileindex-host: line N: bad event line: PROBLEM\n"
    "TEXT is the error's composed text, REASON its reason; TYPE is the demangled\n"
    "type of the exception, WHAT its what(). After a failed event or a bad line\n"
    "the stream goes on with the next line. Fatal errors, reported before or\n"
    "instead of any event:\n"
    "          fileindex-host: cannot load PLUGIN: DLERROR\n"
    "          fileindex-host: PLUGIN has no Handler: DLERROR\n"
    "          fileindex-host: cannot read FILE: SYSTEM ERROR\n"
    "          fileindex-host: PROBLEM (see fileindex-host --help)\n"
    "\n"
    "Exit status: 0 every event succeeded; 1 some event failed or some line was\n"
    "bad; 2 bad usage, PLUGIN not loadable or without Handler, FILE unreadable\n"
    "(also when reading fails midway).\n"
    "\n"
    "Environment, read by the stand-in platform the plug-in calls (the host\n"
    "passes it on unchanged):\n"
    "  VAKO_STATE_DIR  the platform's state directory (default /var/lib/vako):\n"
    "                  the status store share_status.json (+ share_status.lock)\n"
    "                  and the notifier's spool notifications.jsonl\n"
    "  VAKO_ROOT       root prefix under which the core library resolves the\n"
    "                  absolute paths of the programs it launches (unset = /)\n";

// Filled by ParseArguments and then read by Run. stream tells which fields count: eventsFile when
// it is true, event and data when it is false.
struct Options {
  bool quiet = false;
  std::string ident = kProgram;
  std::string plugin;
  bool stream = false;
  std::string eventsFile;  // when stream
  std::string event;       // otherwise
  std::string data;
};

// kError means that the problem has already been printed, so Run just turns it into an exit
// status.
enum class Parsed { kRun, kShowHelp, kError };

// The opened syslog for the lifetime of the host; openlog keeps the ident
// pointer, so the string lives here.
class SyslogSession {
 public:
  explicit SyslogSession(std::string ident);
  ~SyslogSession();
  // A copy would have its own ident_ while syslog still pointed at the first one's characters, and
  // its destructor would close the log a second time.
  SyslogSession(const SyslogSession&) = delete;
  SyslogSession& operator=(const SyslogSession&) = delete;

 private:
  std::string ident_;
};

SyslogSession::SyslogSession(std::string ident) : ident_(std::move(ident)) {
  // Takes the pointer from the member, not from the parameter, whose buffer is gone once the
  // constructor returns.
  openlog(ident_.c_str(), LOG_PID | LOG_PERROR, LOG_USER);
}

// The destructor's body runs before ident_ is destroyed, so syslog is closed while the identity
// string still exists.
SyslogSession::~SyslogSession() { closelog(); }

void PrintLine(std::FILE* stream, const std::string& line) {
  // Written by length, so a NUL byte inside the line does not cut it short.
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  // Flushed per line, so that an outcome already reported is not lost in the buffer if a later
  // event brings the process down, and lines on stdout and stderr appear in the order of the
  // events.
  std::fflush(stream);
}

void AppendEscaped(std::string* out, char c) {
  static const char kHex[] = "0123456789abcdef";
  // With a signed char, bytes from 0x80 up would be negative and pass the test for control
  // characters below. As unsigned values they fail it and are copied raw, which keeps UTF-8 text
  // readable.
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\n':
      *out += "\\n";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\t':
      *out += "\\t";
      return;
    default:
      break;
  }
  // The two hex digits are the high and the low half of the byte: 0x1b becomes \x1b and 0x7f
  // becomes \x7f.
  if (byte < 0x20 || byte == 0x7f) {
    *out += "\\x";
    *out += kHex[byte >> 4];
    *out += kHex[byte & 0xf];
  } else {
    *out += c;
  }
}

// `text` with control characters escaped, so that it cannot break the line.
std::string OneLine(const std::string& text) {
  // Quotes and backslashes stay as they are, unlike in Quoted, because this text is not delimited
  // by quotes in the report line.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    AppendEscaped(&out, c);
  }
  return out;
}

// `text` in double quotes, escaped so that the quotes delimit it.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // The backslash must be escaped along with the quote, or a name ending in a backslash would
    // seem to escape the closing quote. The name a"b followed by a tab comes out as "a\"b\t".
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      AppendEscaped(&out, c);
    }
  }
  out += '"';
  return out;
}

// jsoncpp's messages are "* Line L, Column C\n  Problem\n" per error; the
// host reports "Line L, Column C: Problem", errors joined by "; ".
std::string ParserMessage(const std::string& text) {
  std::string out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string part = text.substr(begin, end - begin);
    // When no newline was left, end is the text's size and begin moves past it, which ends the
    // loop.
    begin = end + 1;
    const std::size_t first = part.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
      continue;
    }
    part.erase(0, first);
    // The piece holds at least one character that is not blank, as tested above, so the search
    // succeeds and only trailing blanks are cut.
    part.erase(part.find_last_not_of(" \t\r") + 1);
    // Decided before the marker is erased, since the choice of separator below depends on it.
    const bool newError = part.compare(0, 2, "* ") == 0;
    if (newError) {
      part.erase(0, 2);
    }
    if (!out.empty()) {
      out += newError ? "; " : ": ";
    }
    out += part;
  }
  // If nothing but blanks was found, the original text is used. The joined message is escaped
  // last, which covers control characters inside the pieces as well.
  return OneLine(out.empty() ? text : out);
}

// Strict JSON with a depth the service's payloads never reach, and no limit
// on size.
class JsonParser {
 public:
  JsonParser();
  ~JsonParser();
  JsonParser(const JsonParser&) = delete;
  JsonParser& operator=(const JsonParser&) = delete;

  // Parses all of `text` into `*value`; false with a one-line message.
  bool Parse(const std::string& text, Json::Value* value, std::string* error) const;

 private:
  // Built once with the settings from the constructor and used again for each Parse call.
  std::unique_ptr<Json::CharReader> reader_;
};

JsonParser::JsonParser() {
  Json::CharReaderBuilder builder;
  // strictMode writes strictRoot and stackLimit among its settings, so it has to come first;
  // called after the two assignments below, it would undo them.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Any JSON type is a payload: rejecting a bad one is the plug-in's job.
  builder["strictRoot"] = false;
  builder["stackLimit"] = kJsonDepthLimit;
  // newCharReader hands over a raw pointer that the caller must delete; reader_ takes ownership of
  // it.
  reader_.reset(builder.newCharReader());
}

JsonParser::~JsonParser() = default;

bool JsonParser::Parse(const std::string& text, Json::Value* value, std::string* error) const {
  // Collected locally, so *error is written on failure and left untouched on success. Both ways of
  // failing, a false return and an exception, end in the same ParserMessage call.
  std::string messages;
  try {
    if (reader_->parse(text.data(), text.data() + text.size(), value, &messages)) {
      return true;
    }
  } catch (const Json::Exception& e) {
    // jsoncpp throws rather than fails when the depth limit is exceeded.
    messages = e.what();
  }
  *error = ParserMessage(messages);
  return false;
}

// The demangler returns a buffer from malloc, which has to go back through free and not through
// delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The demangled type of the exception being handled, or "" when there is
// none or it is not a C++ exception.
std::string CurrentExceptionType() {
  // Gives the type of the exception now being handled, so the function is useful just inside a
  // catch clause, as Dispatch calls it.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    return std::string();
  }
  int status = -1;
  const std::unique_ptr<char, FreeDeleter> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status));
  // When demangling fails, the raw type name is better than none. For a thrown int the raw name is
  // "i" and the result "int". The string is copied before the unique_ptr frees the buffer.
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(type->name());
}

// The member `name` of the object `object`, or null.
const Json::Value* Member(const Json::Value& object, const char* name) {
  // The key's length is passed as an end pointer. The value must be an object or null, as jsoncpp
  // throws for other types, so DispatchLine checks the type before calling this.
  return object.find(name, name + std::strlen(name));
}

// Calls Handler per event and keeps the tally.
class Dispatcher {
 public:
  Dispatcher(HandlerFn handler, bool quiet);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Dispatches one event of line `number` and reports how it went.
  void Dispatch(std::size_t number, const std::string& event, const Json::Value& data);
  // Parses `text` as the payload of the single event `event` and dispatches it.
  void DispatchText(const std::string& event, const std::string& text);
  // Parses and dispatches one line of an event stream; blank lines are skipped.
  void DispatchLine(std::size_t number, const std::string& line);
  bool AnyFailed() const;

 private:
  void Fail(const std::string& line);

  // Refers to code inside the loaded plug-in, so the library must stay loaded for as long as
  // events are dispatched.
  HandlerFn handler_;
  bool quiet_;
  // Set by Fail and not reset afterwards: one failure among many events is enough to make Run
  // return kExitEventFailed.
  bool failed_ = false;
  JsonParser parser_;
};

Dispatcher::Dispatcher(HandlerFn handler, bool quiet) : handler_(handler), quiet_(quiet) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::Fail(const std::string& line) {
  // Every failed event and bad line goes through here, so a report on stderr and a failing exit
  // status go together.
  failed_ = true;
  PrintLine(stderr, line);
}

bool Dispatcher::AnyFailed() const { return failed_; }

void Dispatcher::Dispatch(std::size_t number, const std::string& event, const Json::Value& data) {
  // Built before the call, so the success line and the failure lines begin alike. Quoted keeps an
  // event name with a newline in it on one line.
  const std::string head =
      std::string(kProgram) + ": event " + std::to_string(number) + " " + Quoted(event);
  try {
    handler_(event, data);
  } catch (const vakotrovik::Error& e) {
    // The text comes from the runtime_error base through the qualified call, the reason from the
    // virtual what(). Being derived from std::exception, Error has to be caught ahead of the next
    // clause.
    Fail(head + " failed: vakotrovik::Error code=" +
         std::to_string(static_cast<std::int32_t>(e.GetCode())) + ": " +
         OneLine(e.std::runtime_error::what()) + " (reason: " + OneLine(e.what()) + ")");
    return;
  } catch (const std::exception& e) {
    std::string type = CurrentExceptionType();
    // No type is available when the runtime cannot name the exception; the report then falls back
    // on the base class that the clause caught.
    if (type.empty()) {
      type = "std::exception";
    }
    Fail(head + " failed: " + OneLine(type) + ": " + OneLine(e.what()));
    return;
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds with this; it must go on unwinding.
    throw;
  } catch (...) {
    // Here come objects not derived from std::exception. A thrown int is reported with "(type
    // int)", and the parenthesis is dropped when no type is known.
    const std::string type = CurrentExceptionType();
    Fail(head + " failed: unknown exception" +
         (type.empty() ? std::string() : " (type " + OneLine(type) + ")"));
    return;
  }
  // An event that threw has left the function by now, so quiet suppresses success lines and no
  // failures.
  if (!quiet_) {
    PrintLine(stdout, head + " ok");
  }
}

void Dispatcher::DispatchText(const std::string& event, const std::string& text) {
  Json::Value data;
  std::string error;
  // Bad DATA is treated like a bad line of a stream: the handler is not called and the exit status
  // becomes 1, not the 2 of a usage error.
  if (!parser_.Parse(text, &data, &error)) {
    Fail(std::string(kProgram) + ": line 1: invalid JSON: " + error);
    return;
  }
  Dispatch(1, event, data);
}

void Dispatcher::DispatchLine(std::size_t number, const std::string& line) {
  // Blank lines return before the parser sees them and count as no failure. The carriage return is
  // included for files with CRLF line ends.
  if (line.find_first_not_of(" \t\r") == std::string::npos) {
    return;
  }
  const std::string head = std::string(kProgram) + ": line " + std::to_string(number) + ": ";
  Json::Value entry;
  std::string error;
  if (!parser_.Parse(line, &entry, &error)) {
    Fail(head + "invalid JSON: " + error);
    return;
  }
  // The parser accepts a value of another type at the top level, such as [1] or 5, so the type
  // must be checked before Member looks anything up.
  if (!entry.isObject()) {
    Fail(head + "bad event line: not a JSON object");
    return;
  }
  const Json::Value* event = Member(entry, "event");
  // The type is tested because asString() would also convert a number: without the test {"event":
  // 5} would be dispatched as the event "5".
  if (event == nullptr || !event->isString()) {
    Fail(head + "bad event line: no string member \"event\"");
    return;
  }
  const Json::Value* data = Member(entry, "data");
  // This refuses an absent member; "data": null yields a valid pointer to a null value and is
  // dispatched.
  if (data == nullptr) {
    Fail(head + "bad event line: no member \"data\"");
    return;
  }
  // The payload is passed as a reference into entry, without a copy, and entry stays alive until
  // Dispatch returns.
  Dispatch(number, event->asString(), *data);
}

void UsageError(const std::string& problem) {
  // Prints and returns; ending the parse with kError is left to the caller.
  PrintLine(stderr, std::string(kProgram) + ": " + problem + " (see " + kProgram + " --help)");
}

Parsed ParseArguments(int argc, char** argv, Options* options) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // The first argument that is no option ends the loop. A lone "-" and the empty string count as
    // such, and later arguments are not examined here, so a DATA of -1 needs no "--" before it.
    if (arg.size() < 2 || arg[0] != '-') {
      break;
    }
    // Acts at once: what follows is not checked, but a bad option standing before it has already
    // ended the parse with an error.
    if (arg == "-h" || arg == "--help") {
      return Parsed::kShowHelp;
    }
    if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "--ident" || arg.compare(0, 8, "--ident=") == 0) {
      // "--ident" has 7 characters, so a longer argument in this branch is the form with "=",
      // whose value starts at offset 8: "--ident=abc" gives "abc" and "--ident=" gives the empty
      // string, refused below.
      if (arg.size() > 7) {
        options->ident = arg.substr(8);
      } else if (i + 1 < args.size()) {
        // Steps over the value so that the loop does not read it as an option; a value that starts
        // with a dash is accepted.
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
  // "--events" is recognised by its place right after PLUGIN, so it cannot serve as an event name.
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

int Run(int argc, char** argv) {
  Options options;
  switch (ParseArguments(argc, argv, &options)) {
    case Parsed::kShowHelp:
      std::fputs(kHelp, stdout);
      // Flushing here lets a failed write of the help show in the exit status.
      return std::fflush(stdout) == 0 ? kExitOk : kExitUsage;
    case Parsed::kError:
      return kExitUsage;
    case Parsed::kRun:
      break;
  }

  std::string error;
  // The stream is opened first: a typo in FILE should not cost the side
  // effects of loading the plug-in.
  fihost::LineReader reader;
  // In single-event mode the reader stays unopened and is not used further down.
  if (options.stream && !reader.Open(options.eventsFile, &error)) {
    PrintLine(stderr, std::string(kProgram) + ": cannot read " + OneLine(options.eventsFile) +
                          ": " + error);
    return kExitUsage;
  }

  // Declared before the library so that it is closed after it: the
  // plug-in may still log while it is unloaded.
  const SyslogSession syslogSession(options.ident);
  HandlerFn handler = nullptr;
  // An optional lets the library be loaded inside the try block and yet stay loaded after it,
  // which handler depends on.
  std::optional<vakohost::Plugin> plugin;
  try {
    plugin.emplace(options.plugin);
    handler = plugin->Handler();
  } catch (const vakohost::PluginLoadError& e) {
    PrintLine(stderr, std::string(kProgram) + ": " + OneLine(e.what()));
    return kExitUsage;
  }

  // Declared after the plug-in, so it is destroyed before the library that its handler belongs to.
  Dispatcher dispatcher(handler, options.quiet);
  if (!options.stream) {
    dispatcher.DispatchText(options.event, options.data);
  } else {
    std::string line;
    for (std::size_t number = 1;; ++number) {
      const fihost::LineReader::Result result = reader.Next(&line, &error);
      if (result == fihost::LineReader::Result::kEnd) {
        break;
      }
      if (result == fihost::LineReader::Result::kError) {
        PrintLine(stderr, std::string(kProgram) + ": cannot read " + OneLine(options.eventsFile) +
                              ": " + error);
        // Takes precedence over earlier event failures: the status is 2 even if some had failed.
        // Lines dispatched before the error have already had their effect.
        return kExitUsage;
      }
      dispatcher.DispatchLine(number, line);
    }
  }
  return dispatcher.AnyFailed() ? kExitEventFailed : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (abi::__forced_unwind&) {
    // Thread cancellation must be rethrown: if the clause for unknown exceptions swallowed it, the
    // C library would abort the process.
    throw;
  } catch (const std::exception& e) {
    // Only the host's own failures get here (memory exhaustion, mostly):
    // the plug-in's exceptions are all caught per event.
    std::fprintf(stderr, "%s: internal error: %s\n", kProgram, e.what());
  } catch (...) {
    // Uses fprintf with the plain constant, as building a std::string for PrintLine could itself
    // throw when memory has run out.
    std::fprintf(stderr, "%s: internal error\n", kProgram);
  }
  // Both reporting clauses end here, so an internal error shares its exit status with the other
  // fatal errors.
  return kExitUsage;
}
