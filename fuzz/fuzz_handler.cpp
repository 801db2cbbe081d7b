// Fuzz target of the plug-in's entry point Handler, loaded with dlopen as
// the service loads it and run on the real stand-in platform in a private
// state directory and root, with its effects checked after every input.
//
// Input: byte 0 picks the event (even: "index_crashed"; odd: the rest of the
// first line as written, so near misses and NUL bytes are tried too); after
// the first '\n' comes the payload as JSON text. Text jsoncpp refuses is
// skipped.
//
// Invariants:
//  - Handler returns, or throws vakotrovik::Error with code 120 exactly when
//    the payload is not an object ("Not an object"), has no member "path"
//    ("Missing property: path") or one that does not read as text ("Not a
//    string"); the reason ends in ", data=" and plain JSON equal to the
//    payload; or std::invalid_argument from the share lookup exactly when
//    the path holds a NUL byte. Nothing else escapes.
//  - "index_crashed" with a usable payload has all its effects: one LOG_ERR
//    line ending in "index crashed, share=<share>", status 3 with the
//    current time for that share in share_status.json, every share recorded
//    before still there, and one launch of the notifier with exactly the
//    product's arguments, whose record then reaches the spool.
//  - Any other event, and any payload that is refused, has none of them: no
//    log line, no launch, the store file untouched.
//  - No temporary store file is left behind; no descriptor leaks.
//
// How the effects are seen: this program defines VLIBCExecl, syslog and
// __syslog_chk and exports them, so the plug-in's calls bind to them ahead
// of libvakocore and the C library. syslog lines are recorded and not sent
// (a fuzzer would flood the system log). VLIBCExecl checks and counts the
// launch and passes it on to the real libvakocore through
// dlsym(RTLD_NEXT, "VLIBCExecv"), so the notifier really runs. The fuzzer is
// a child subreaper: the detached notifiers come back to it, each must exit
// with 0, and no more than kMaxPendingNotifiers run at once. Every
// kResetEvery inputs and at exit the spool must hold one record per launch
// with the expected arguments; then the state directory is emptied, which
// keeps the store small.
//
// Found next to this program: ../lib/fileindex_event_handler.so and
// vakokronotify (override with FUZZ_PLUGIN and FUZZ_NOTIFIER). The private
// directory is made under /dev/shm when writable, else under $TMPDIR or /tmp,
// and removed at a normal exit; one that a crash left behind is removed by
// the next run.
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/error.h"
#include "event_handler/handler.h"
#include "fuzz_support.h"
#include "vakocore/vlibc_exec.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTarget[] = "fuzz_handler";
constexpr char kCrashEvent[] = "index_crashed";
constexpr char kNotifierPath[] = "/usr/vako/bin/vakokronotify";
static_assert(VLIBC_EXEC_DETACHED == 187, "the notifier's launch flags");
const char* const kNotifierArgs[] = {
    "-c",
    "VAKO.Trovik.Application",
    "-b",
    "true",
    "-e",
    "false",
    "@administrators",
    "app:displayname",
    "error:index_db_corrupt",
    "<a data-vako-app=\"VAKO.Trovik.Application\" data-vako-fn=\"preference\">",
    "</a>"};
constexpr std::size_t kNotifierArgCount = sizeof kNotifierArgs / sizeof kNotifierArgs[0];
// LOG_ERR; <syslog.h> stays out of this file, whose syslog is a definition.
constexpr int kLogErr = 3;
constexpr char kNulMessage[] = "share lookup: path holds a NUL byte";

constexpr std::size_t kResetEvery = 1000;
constexpr std::size_t kMaxPendingNotifiers = 4;
// Room for descriptors libFuzzer itself may hold open for a while.
constexpr long kDescriptorSlack = 8;
constexpr std::size_t kMaxLaunchArgs = 64;

// What the interposed platform calls saw.
struct Observed {
  std::vector<std::pair<int, std::string>> logs;  // of the current input
  std::size_t launches = 0;                       // since the last reset
  std::size_t pending = 0;                        // notifiers not yet reaped
};

Observed& Seen() {
  static Observed observed;
  return observed;
}

// Reaps finished notifiers, waiting while more than `keep` still run. Only
// notifiers are children of this process: libvakocore reaps its own
// intermediate process before VLIBCExecl returns.
void ReapNotifiers(std::size_t keep) {
  Observed& seen = Seen();
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, seen.pending > keep ? 0 : WNOHANG);
    if (pid == 0) {
      return;
    }
    if (pid < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == ECHILD && seen.pending == 0) {
        return;
      }
      fuzz::Fail(kTarget,
                 std::to_string(seen.pending) +
                     " notifier(s) never came back to the fuzzer: " + std::strerror(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fuzz::Fail(kTarget, "a notifier ended with wait status " + std::to_string(status) +
                              " (0 = delivered)");
    }
    if (seen.pending == 0) {
      fuzz::Fail(kTarget, "reaped a child that was never launched");
    }
    --seen.pending;
  }
}

__attribute__((format(printf, 2, 0))) void RecordLog(int priority, const char* format,
                                                     va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  std::vsnprintf(&text[0], text.size() + 1, format, args);
  Seen().logs.emplace_back(priority, std::move(text));
}

}  // namespace

extern "C" {

// The plug-in's launches land here first; see the head comment.
int VLIBCExecl(const char* path, int flags, ...) {
  std::vector<const char*> args;
  va_list ap;
  va_start(ap, flags);
  for (const char* arg = va_arg(ap, const char*); arg != nullptr; arg = va_arg(ap, const char*)) {
    if (args.size() == kMaxLaunchArgs) {
      fuzz::Fail(kTarget, "VLIBCExecl with more than 64 arguments or no terminating null");
    }
    args.push_back(arg);
  }
  va_end(ap);

  bool expected = path != nullptr && std::strcmp(path, kNotifierPath) == 0 &&
                  flags == VLIBC_EXEC_DETACHED && args.size() == kNotifierArgCount;
  for (std::size_t i = 0; expected && i < args.size(); ++i) {
    expected = std::strcmp(args[i], kNotifierArgs[i]) == 0;
  }
  if (!expected) {
    std::string call = std::string("VLIBCExecl(") + (path != nullptr ? path : "(null)") + ", " +
                       std::to_string(flags);
    for (const char* arg : args) {
      call += std::string(", \"") + arg + "\"";
    }
    fuzz::Fail(kTarget, "unexpected launch: " + call + ")");
  }

  using ExecvFn = int (*)(const char*, int, const char* const*);
  static const auto real = reinterpret_cast<ExecvFn>(dlsym(RTLD_NEXT, "VLIBCExecv"));
  if (real == nullptr) {
    fuzz::Fail(kTarget, std::string("VLIBCExecv not found behind the fuzzer: ") + dlerror());
  }
  static const bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
  if (!subreaper) {
    fuzz::Fail(kTarget, std::string("cannot become a child subreaper: ") + std::strerror(errno));
  }
  args.push_back(nullptr);
  const int result = real(path, flags, args.data());
  if (result != 0) {
    // The notifier is installed in the private root; it must start.
    fuzz::Fail(kTarget, "the notifier could not be launched: result " + std::to_string(result) +
                            ", " + std::strerror(errno));
  }
  Observed& seen = Seen();
  ++seen.launches;
  ++seen.pending;
  ReapNotifiers(kMaxPendingNotifiers);
  return result;
}

__attribute__((format(printf, 2, 3))) void syslog(int priority, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  RecordLog(priority, format, ap);
  va_end(ap);
}

// What calls to syslog become in a fortified build.
__attribute__((format(printf, 3, 4))) void __syslog_chk(int priority, int, const char* format,
                                                        ...) {
  va_list ap;
  va_start(ap, format);
  RecordLog(priority, format, ap);
  va_end(ap);
}

}  // extern "C"

namespace {

// The share holding `path` by the lookup's documented rules:
// "/volume<digits>/<name>[/...]" with a name that is neither empty nor "."
// nor ".."; "" for a path in no share.
std::string ShareOf(const std::string& path) {
  const std::string prefix = "/volume";
  if (path.compare(0, prefix.size(), prefix) != 0) {
    return std::string();
  }
  std::size_t i = prefix.size();
  while (i < path.size() && path[i] >= '0' && path[i] <= '9') {
    ++i;
  }
  if (i == prefix.size() || i == path.size() || path[i] != '/') {
    return std::string();
  }
  const std::size_t begin = i + 1;
  const std::size_t slash = path.find('/', begin);
  const std::string name = path.substr(begin, slash == std::string::npos ? slash : slash - begin);
  return name.empty() || name == "." || name == ".." ? std::string() : name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Enough of a file's identity to tell that it was rewritten: the store is
// replaced by rename, which always brings a new inode.
struct FileId {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtimeNs = 0;

  bool operator==(const FileId& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           mtimeNs == o.mtimeNs;
  }
};

FileId Identify(const std::string& path) {
  FileId id;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return id;
}

long CountDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  long count = 0;
  while (readdir(dir) != nullptr) {
    ++count;
  }
  closedir(dir);
  return count;
}

std::string ExeDir() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string(".") : exe.parent_path().string();
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

struct Environment {
  std::string base;
  std::string stateDir;
  std::string storeFile;
  std::string tempFile;
  std::string spoolFile;
  HandlerFn handler = nullptr;
  // Every share the store must hold (all with status 3), as name hashes in
  // room reserved up front: an input that allocates more than it frees is
  // run a second time by libFuzzer's leak check, which would double the
  // cost of every crash event that names a new share.
  std::vector<std::uint64_t> shares;
  std::size_t runs = 0;
  long baselineDescriptors = 0;
};

Environment& Env();

// The spool must hold one record per launch since the last reset, each with
// the product's arguments; then the state directory starts afresh.
void CheckSpoolAndReset(Environment& env) {
  Observed& seen = Seen();
  ReapNotifiers(0);
  std::size_t records = 0;
  std::istringstream lines(ReadFile(env.spoolFile));
  for (std::string line; std::getline(lines, line); ++records) {
    Json::Value record;
    if (!fuzz::ParsePlainJson(line, record) || !record.isObject()) {
      fuzz::Fail(kTarget, "spool record is not a JSON object: " + line);
    }
    const Json::Value* argv = fuzz::FindMember(record, "argv");
    bool ok = argv != nullptr && argv->isArray() && argv->size() == kNotifierArgCount;
    for (Json::ArrayIndex i = 0; ok && i < kNotifierArgCount; ++i) {
      ok = (*argv)[i].isString() && (*argv)[i].asString() == kNotifierArgs[i];
    }
    if (!ok) {
      fuzz::Fail(kTarget, "spool record with other arguments than launched: " + line);
    }
  }
  if (records != seen.launches) {
    fuzz::Fail(kTarget, std::to_string(seen.launches) + " notifier launch(es) but " +
                            std::to_string(records) + " spool record(s)");
  }
  std::error_code error;
  fs::remove_all(env.stateDir, error);
  if (error || !fs::create_directory(env.stateDir, error)) {
    fuzz::Fail(kTarget, "cannot empty " + env.stateDir + ": " + error.message());
  }
  env.shares.clear();
  seen.launches = 0;
  seen.logs.clear();

  const long descriptors = CountDescriptors();
  if (descriptors > env.baselineDescriptors + kDescriptorSlack) {
    fuzz::Fail(kTarget, "descriptor leak: " + std::to_string(descriptors) + " open, " +
                            std::to_string(env.baselineDescriptors) + " at start");
  }
}

void AtExit() {
  Environment& env = Env();
  CheckSpoolAndReset(env);
  std::error_code ignored;
  fs::remove_all(env.base, ignored);
}

constexpr char kDirPrefix[] = "vako-fuzz-handler-";

// Removes the directories of earlier runs that a crash ended (their process
// is gone), so repeated runs do not fill /dev/shm.
void RemoveStaleDirectories(const std::string& parent) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, sizeof kDirPrefix - 1, kDirPrefix) != 0) {
      continue;
    }
    const long pid = std::strtol(name.c_str() + sizeof kDirPrefix - 1, nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

Environment Setup() {
  Environment env;
  std::string parent = "/dev/shm";
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    parent = EnvOr("TMPDIR", "/tmp");
  }
  RemoveStaleDirectories(parent);
  std::string pattern =
      parent + "/" + kDirPrefix + std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    fuzz::Fail(kTarget, "cannot create a directory like " + pattern + ": " + std::strerror(errno));
  }
  env.base = pattern;
  env.stateDir = env.base + "/state";
  env.storeFile = env.stateDir + "/share_status.json";
  env.tempFile = env.storeFile + ".tmp";
  env.spoolFile = env.stateDir + "/notifications.jsonl";
  const std::string root = env.base + "/root";
  const std::string notifier = EnvOr("FUZZ_NOTIFIER", ExeDir() + "/vakokronotify");
  const std::string plugin = EnvOr("FUZZ_PLUGIN", ExeDir() + "/../lib/fileindex_event_handler.so");

  std::error_code error;
  if (!fs::is_regular_file(notifier, error)) {
    fuzz::Fail(kTarget, "no notifier at " + notifier + " (set FUZZ_NOTIFIER)");
  }
  fs::create_directories(root + "/usr/vako/bin", error);
  if (!error) {
    fs::create_directory(env.stateDir, error);
  }
  if (!error) {
    fs::create_symlink(fs::absolute(notifier), root + kNotifierPath, error);
  }
  if (error) {
    fuzz::Fail(kTarget, "cannot lay out " + env.base + ": " + error.message());
  }
  setenv("VAKO_STATE_DIR", env.stateDir.c_str(), 1);
  setenv("VAKO_ROOT", root.c_str(), 1);

  // As the service loads it; never closed, as in the service.
  void* handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    fuzz::Fail(kTarget, "cannot load the plug-in " + plugin + " (set FUZZ_PLUGIN): " + dlerror());
  }
  env.handler = reinterpret_cast<HandlerFn>(dlsym(handle, FILEINDEX_HANDLER_SYMBOL));
  if (env.handler == nullptr) {
    fuzz::Fail(kTarget,
               "the plug-in " + plugin + " has no " FILEINDEX_HANDLER_SYMBOL ": " + dlerror());
  }
  env.shares.reserve(kResetEvery);
  env.baselineDescriptors = CountDescriptors();
  return env;
}

Environment& Env() {
  static Environment env = Setup();
  // What AtExit uses must be built before it is registered, so that it is
  // destroyed after AtExit has run.
  static const bool registered = (Seen(), fuzz::Readers(), std::atexit(AtExit) == 0);
  static_cast<void>(registered);
  return env;
}

enum class Expect { kNotObject, kMissing, kNotString, kNulByte, kReturn };

// FNV-1a: enough to tell share names apart in a store of a thousand.
std::uint64_t NameHash(const std::string& name) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return hash;
}

bool Holds(const std::vector<std::uint64_t>& hashes, std::uint64_t hash) {
  return std::find(hashes.begin(), hashes.end(), hash) != hashes.end();
}

// Status 3 for `share` set between `before` and `after`, and every share set
// since the last reset still there with status 3, nothing else.
void CheckStore(Environment& env, const std::string& share, std::time_t before, std::time_t after) {
  if (!Holds(env.shares, NameHash(share))) {
    env.shares.push_back(NameHash(share));
  }
  const std::string text = ReadFile(env.storeFile);
  Json::Value store;
  if (!fuzz::ParsePlainJson(text, store) || !store.isObject()) {
    fuzz::Fail(kTarget, "the status store is not a JSON object: " + text);
  }
  const Json::Value* shares = fuzz::FindMember(store, "shares");
  if (shares == nullptr || !shares->isObject() || shares->size() != env.shares.size()) {
    fuzz::Fail(kTarget, "the status store holds other shares than were set (" +
                            std::to_string(env.shares.size()) + " expected): " + text);
  }
  for (auto it = shares->begin(); it != shares->end(); ++it) {
    const std::string name = it.name();
    const Json::Value& entry = *it;
    const Json::Value* status = entry.isObject() ? fuzz::FindMember(entry, "status") : nullptr;
    const Json::Value* time = entry.isObject() ? fuzz::FindMember(entry, "time") : nullptr;
    if (!Holds(env.shares, NameHash(name)) || status == nullptr || !status->isInt() ||
        status->asInt() != 3 || time == nullptr || !time->isInt64()) {
      fuzz::Fail(kTarget, "bad entry for share \"" + name + "\" in the status store: " + text);
    }
    if (name == share && (time->asInt64() < before || time->asInt64() > after)) {
      fuzz::Fail(kTarget, "the time recorded for share \"" + share + "\" is not now: " + text);
    }
  }
}

// The effects of a crash event: one log line, one launch, the store. `call`
// spells out the call for a failure message.
template <typename Describe>
void CheckCrashEffects(Environment& env, const Describe& call, const std::string& share,
                       std::size_t launchesBefore, std::time_t before, std::time_t after) {
  const Observed& seen = Seen();
  const std::string logTail = " index crashed, share=" + share;
  if (seen.logs.size() != 1 || seen.logs[0].first != kLogErr ||
      seen.logs[0].second.size() < logTail.size() ||
      seen.logs[0].second.compare(seen.logs[0].second.size() - logTail.size(), logTail.size(),
                                  logTail) != 0) {
    fuzz::Fail(kTarget, call() + " logged " + std::to_string(seen.logs.size()) +
                            " line(s); expected one LOG_ERR line ending in \"" + logTail + "\"" +
                            (seen.logs.empty() ? "" : ", first: " + seen.logs[0].second));
  }
  if (seen.launches != launchesBefore + 1) {
    fuzz::Fail(kTarget, call() + " launched the notifier " +
                            std::to_string(seen.launches - launchesBefore) + " time(s)");
  }
  CheckStore(env, share, before, after);
}

void RunOne(Environment& env, const std::string& event, const Json::Value& payload) {
  // What must happen, from the payload alone.
  Expect expect = Expect::kReturn;
  std::string head;
  std::string share;
  const Json::Value* path = nullptr;
  if (!payload.isObject()) {
    expect = Expect::kNotObject;
    head = "Not an object";
  } else if ((path = fuzz::FindMember(payload, "path")) == nullptr) {
    expect = Expect::kMissing;
    head = "Missing property: path";
  } else if (!fuzz::IsTextLike(*path)) {
    expect = Expect::kNotString;
    head = "Not a string";
  } else {
    const std::string fullPath = path->asString();
    if (fullPath.find('\0') != std::string::npos) {
      expect = Expect::kNulByte;
    } else {
      share = ShareOf(fullPath);
    }
  }
  const bool effects = expect == Expect::kReturn && event == kCrashEvent;
  // Only a failure needs the call spelled out.
  const auto call = [&event, &payload] {
    return "Handler(\"" + event + "\", " + fuzz::CompactJson(payload) + ")";
  };

  Observed& seen = Seen();
  seen.logs.clear();
  const std::size_t launchesBefore = seen.launches;
  const FileId storeBefore = Identify(env.storeFile);
  const std::time_t before = std::time(nullptr);
  errno = 0;
  try {
    env.handler(event, payload);
    if (expect != Expect::kReturn) {
      fuzz::Fail(kTarget, call() + " returned; expected it to throw");
    }
  } catch (const vakotrovik::Error& e) {
    if (expect != Expect::kNotObject && expect != Expect::kMissing &&
        expect != Expect::kNotString) {
      fuzz::Fail(kTarget, call() + " threw Error: " + e.GetReason());
    }
    if (e.GetCode() != 120) {
      fuzz::Fail(kTarget, call() + " threw Error with code " + std::to_string(e.GetCode()));
    }
    fuzz::CheckReason(kTarget, e.GetReason(), head, payload);
    const std::string composed = "VakoTrovik error, code=120, reason=[" + e.GetReason() + "]";
    if (std::strcmp(e.std::runtime_error::what(), composed.c_str()) != 0 ||
        std::strcmp(e.what(), e.GetReason().c_str()) != 0) {
      fuzz::Fail(kTarget,
                 call() + ": Error texts do not match its reason: " + e.std::runtime_error::what());
    }
  } catch (const std::invalid_argument& e) {
    if (expect != Expect::kNulByte || std::strcmp(e.what(), kNulMessage) != 0) {
      fuzz::Fail(kTarget, call() + " threw std::invalid_argument: " + e.what());
    }
  } catch (const std::exception& e) {
    fuzz::Fail(kTarget, call() + " threw " + typeid(e).name() + ": " + e.what());
  } catch (...) {
    fuzz::Fail(kTarget, call() + " threw something that is not a std::exception");
  }
  const std::time_t after = std::time(nullptr);

  if (Identify(env.tempFile).exists) {
    fuzz::Fail(kTarget, call() + " left " + env.tempFile + " behind");
  }
  if (!effects) {
    if (!seen.logs.empty()) {
      fuzz::Fail(kTarget, call() + " logged \"" + seen.logs.front().second + "\"");
    }
    if (seen.launches != launchesBefore) {
      fuzz::Fail(kTarget, call() + " launched the notifier");
    }
    if (!(Identify(env.storeFile) == storeBefore)) {
      fuzz::Fail(kTarget, call() + " wrote the status store");
    }
    return;
  }
  CheckCrashEffects(env, call, share, launchesBefore, before, after);
  // Freed within the input that made them; see Environment::shares.
  seen.logs.clear();
}

}  // namespace

// Every crash event forks this process twice (libvakocore's intermediate
// process, then the notifier), and fork costs in proportion to the resident
// size. The address sanitizer's default quarantine of 256 MB would more than
// halve the execution rate within a minute; 16 MB still holds freed memory
// for many inputs. ASAN_OPTIONS set by the caller takes precedence.
extern "C" __attribute__((used)) const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

// Loads the plug-in before the first input, so libFuzzer counts the coverage
// of the plug-in and the stand-ins from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Env();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Environment& env = Env();
  if (size < 1) {
    return 0;
  }
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t newline = rest.find('\n');
  if (newline == std::string::npos) {
    return 0;
  }
  const std::string event =
      (data[0] & 1U) == 0 ? std::string(kCrashEvent) : rest.substr(0, newline);
  Json::Value payload;
  if (!fuzz::ParseJson(rest.substr(newline + 1), payload)) {
    return 0;
  }
  if (++env.runs % kResetEvery == 0) {
    CheckSpoolAndReset(env);
  }
  RunOne(env, event, payload);
  return 0;
}
