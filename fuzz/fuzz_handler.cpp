// Fuzz target of the plug-in's entry point Handler, loaded with dlopen as
// the service loads it, behind the tests' platform spy, on the real stand-in
// libraries in a private state directory, with its effects checked after
// every input.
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
//    payload, and the composed text is the reason in its frame; or passes on
//    the share lookup's own std::invalid_argument, text unchanged, exactly
//    when the lookup throws for that path; or, for "index_crashed" with a
//    path in no share, passes on the store's std::runtime_error refusing the
//    empty share name. Nothing else escapes.
//  - A refused payload has no effect at all: no platform call, no log line.
//  - Any other event with a usable payload looks the share up and does
//    nothing else.
//  - "index_crashed" with a usable payload makes exactly the product's calls
//    in order (lookup, one LOG_ERR line ending in "index crashed,
//    share=<share>", store opened, status 3 set for the share the lookup
//    gives, store released, one launch of the notifier with the product's
//    path, flags and arguments); share_status.json then holds status 3 with
//    the current time for that share and every share recorded before.
//  - A crash in no share is logged and refused by the store: no launch.
//  - The store file is untouched unless a status was set; no temporary
//    store file is left behind; no descriptor leaks.
//
// How the effects are seen: the platform spy (tests/testenv/platform_spy)
// is linked ahead of the stand-in libraries, so the plug-in's calls reach it
// first; it records them and hands them on to the stand-ins, except the
// launch, which it records and reports as started without starting anything
// (the notifier's delivery is the notifier's tests' business), and syslog,
// which it records and never sends. Every kResetEvery inputs the state
// directory is emptied, which keeps the store small.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "common/error.h"
#include "fileindex/share_path.h"
#include "fuzz_support.h"
#include "testenv/platform_spy.h"
#include "testenv/test_env.h"
#include "vakocore/vlibc_exec.h"
#include "vakohost/plugin.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTarget[] = "fuzz_handler";
constexpr char kCrashEvent[] = "index_crashed";
static_assert(VLIBC_EXEC_DETACHED == 187, "the notifier's launch flags");
// LOG_ERR; <syslog.h> stays out, as in the spy that replaces its functions.
constexpr int kLogErr = 3;

constexpr std::size_t kResetEvery = 1000;
// Room for descriptors libFuzzer itself may hold open for a while.
constexpr long kDescriptorSlack = 8;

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

// The store is written to a temporary file and renamed into place, which
// always brings a new inode: enough of a file's identity to tell that it was
// rewritten.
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

// On tmpfs when there is one: the store syncs every write, which costs
// nothing there.
std::string PlatformParent() { return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : ""; }

struct Environment {
  testenv::Platform platform{PlatformParent()};
  // As the service loads it; never closed, as in the service.
  vakohost::Plugin plugin{testenv::PluginPath()};
  std::string storeFile = platform.StatusFile();
  std::string tempFile = storeFile + ".tmp";
  // Every share the store must hold (all with status 3), as name hashes in
  // room reserved up front: an input that allocates more than it frees is
  // run a second time by libFuzzer's leak check, which would double the
  // cost of every crash event that names a new share.
  std::vector<std::uint64_t> shares;
  std::size_t runs = 0;
  long baselineDescriptors = 0;

  Environment() {
    spy::SetLaunchMode(spy::LaunchMode::kRecordOnly);
    testenv::NotifierArgs();  // built before the first input, see shares
    shares.reserve(kResetEvery);
    baselineDescriptors = CountDescriptors();
  }
};

Environment& Env() {
  static Environment env;
  return env;
}

// Empties the state directory; descriptors must be back where they started.
void Reset(Environment& env) {
  std::error_code error;
  fs::remove(env.storeFile, error);
  if (error) {
    fuzz::Fail(kTarget, "cannot remove " + env.storeFile + ": " + error.message());
  }
  env.shares.clear();
  const long descriptors = CountDescriptors();
  if (descriptors > env.baselineDescriptors + kDescriptorSlack) {
    fuzz::Fail(kTarget, "descriptor leak: " + std::to_string(descriptors) + " open, " +
                            std::to_string(env.baselineDescriptors) + " at start");
  }
}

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
  const std::string text = testenv::ReadFile(env.storeFile);
  Json::Value store;
  if (!fuzz::ParsePlainJson(text, store) || !store.isObject()) {
    fuzz::Fail(kTarget, "the status store is not a JSON object: " + text);
  }
  const Json::Value* stored = fuzz::FindMember(store, "shares");
  if (stored == nullptr || !stored->isObject() || stored->size() != env.shares.size()) {
    fuzz::Fail(kTarget, "the status store holds other shares than were set (" +
                            std::to_string(env.shares.size()) + " expected): " + text);
  }
  for (auto it = stored->begin(); it != stored->end(); ++it) {
    const std::string name = it.name();
    const Json::Value& entry = *it;
    const Json::Value* status = entry.isObject() ? fuzz::FindMember(entry, "status") : nullptr;
    const Json::Value* time = entry.isObject() ? fuzz::FindMember(entry, "time") : nullptr;
    if (!Holds(env.shares, NameHash(name)) || status == nullptr || !status->isInt() ||
        status->asInt() != 3 || time == nullptr || !time->isInt64()) {
      std::string message = "bad entry for share \"";
      message.append(name).append("\" in the status store: ").append(text);
      fuzz::Fail(kTarget, message);
    }
    if (name == share && (time->asInt64() < before || time->asInt64() > after)) {
      std::string message = "the time recorded for share \"";
      message.append(share).append("\" is not now: ").append(text);
      fuzz::Fail(kTarget, message);
    }
  }
}

std::string Spelled(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) {
    text += (text.empty() ? "[" : ", [") + call + "]";
  }
  return text.empty() ? "none" : text;
}

// The effects of a crash event: the product's calls in order, its log line,
// its launch, and the store. `call` spells out the call for a failure
// message.
template <typename Describe>
void CheckCrashEffects(Environment& env, const Describe& call, const std::string& fullPath,
                       const std::string& share, std::time_t before, std::time_t after) {
  const std::vector<std::string> calls = spy::Sequence();
  const std::vector<std::string> expected = {"lookup " + fullPath, "log",
                                             "store created",      "status set " + share + " 3",
                                             "store released",     "launch"};
  if (calls != expected) {
    fuzz::Fail(kTarget, call() + " made the platform calls " + Spelled(calls) + "; expected " +
                            Spelled(expected));
  }
  const std::vector<spy::LogCall> logs = spy::Logs();
  const std::string logTail = " index crashed, share=" + share;
  const std::string& line = logs[0].text;
  if (logs[0].priority != kLogErr || line.size() < logTail.size() ||
      line.compare(line.size() - logTail.size(), logTail.size(), logTail) != 0) {
    fuzz::Fail(kTarget, call() + " logged \"" + line + "\" at priority " +
                            std::to_string(logs[0].priority) +
                            "; expected LOG_ERR and a line ending in \"" + logTail + "\"");
  }
  const std::vector<spy::LaunchCall> launches = spy::Launches();
  const spy::LaunchCall& launch = launches[0];
  if (launch.path != testenv::kNotifierLaunchPath || launch.flags != VLIBC_EXEC_DETACHED ||
      launch.args != testenv::NotifierArgs()) {
    fuzz::Fail(kTarget, call() + " launched " + launch.path + " with flags " +
                            std::to_string(launch.flags) + " and arguments " +
                            Spelled(launch.args) + "; expected the notifier's");
  }
  CheckStore(env, share, before, after);
}

// No effect but the lookup, when the payload got that far.
template <typename Describe>
void CheckNoEffects(const Environment& env, const Describe& call, const std::string& fullPath,
                    bool lookedUp, const FileId& storeBefore) {
  const std::vector<std::string> calls = spy::Sequence();
  const std::vector<std::string> expected =
      lookedUp ? std::vector<std::string>{"lookup " + fullPath} : std::vector<std::string>{};
  if (calls != expected) {
    fuzz::Fail(kTarget, call() + " made the platform calls " + Spelled(calls) + "; expected " +
                            Spelled(expected));
  }
  if (!(Identify(env.storeFile) == storeBefore)) {
    fuzz::Fail(kTarget, call() + " wrote the status store");
  }
}

// A crash in no share: logged, the store opened and its refusal passed on,
// nothing launched, the store file untouched.
template <typename Describe>
void CheckRefusedCrash(const Environment& env, const Describe& call, const std::string& fullPath,
                       const FileId& storeBefore) {
  const std::vector<std::string> calls = spy::Sequence();
  const std::vector<std::string> expected = {"lookup " + fullPath, "log", "store created",
                                             "status failed", "store released"};
  if (calls != expected) {
    fuzz::Fail(kTarget, call() + " made the platform calls " + Spelled(calls) + "; expected " +
                            Spelled(expected));
  }
  if (!(Identify(env.storeFile) == storeBefore)) {
    fuzz::Fail(kTarget, call() + " wrote the status store");
  }
}

// What the share lookup makes of `fullPath`: the share, or the text of the
// std::invalid_argument it throws.
struct Lookup {
  std::string share;
  bool refused = false;
  std::string refusal;
};

Lookup LookUp(const std::string& fullPath) {
  Lookup lookup;
  std::string sharePath;
  try {
    vakotrovik::fileindex::GetShareNamePathByFullPath(lookup.share, sharePath, fullPath);
  } catch (const std::invalid_argument& e) {
    lookup.refused = true;
    lookup.refusal = e.what();
  }
  return lookup;
}

enum class Expect { kNotObject, kMissing, kNotString, kLookupRefuses, kNoShare, kReturn };

void RunOne(Environment& env, const std::string& event, const Json::Value& payload) {
  // What must happen, from the payload and the platform's own lookup.
  Expect expect = Expect::kReturn;
  std::string head;
  std::string fullPath;
  Lookup lookup;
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
    fullPath = path->asString();
    lookup = LookUp(fullPath);
    if (lookup.refused) {
      expect = Expect::kLookupRefuses;
    } else if (lookup.share.empty() && event == kCrashEvent) {
      expect = Expect::kNoShare;
    }
  }
  const bool effects = expect == Expect::kReturn && event == kCrashEvent;
  const bool lookedUp = expect == Expect::kReturn || expect == Expect::kLookupRefuses;
  static constexpr char kNoShareText[] = "the share name is empty";
  // Only a failure needs the call spelled out.
  const auto call = [&event, &payload] {
    return "Handler(\"" + event + "\", " + fuzz::CompactJson(payload) + ")";
  };

  const FileId storeBefore = Identify(env.storeFile);
  spy::Reset();
  const std::time_t before = std::time(nullptr);
  errno = 0;
  try {
    env.plugin.Handler()(event, payload);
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
    if (expect != Expect::kLookupRefuses || lookup.refusal != e.what()) {
      fuzz::Fail(kTarget, call() + " threw std::invalid_argument: " + e.what());
    }
  } catch (const std::runtime_error& e) {
    if (expect != Expect::kNoShare || std::strstr(e.what(), kNoShareText) == nullptr) {
      fuzz::Fail(kTarget, call() + " threw " + typeid(e).name() + ": " + e.what());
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
  if (effects) {
    CheckCrashEffects(env, call, fullPath, lookup.share, before, after);
  } else if (expect == Expect::kNoShare) {
    CheckRefusedCrash(env, call, fullPath, storeBefore);
  } else {
    CheckNoEffects(env, call, fullPath, lookedUp, storeBefore);
  }
  // What the spy recorded is freed within the input that made it; see
  // Environment::shares.
  spy::Reset();
}

}  // namespace

// Loads the plug-in before the first input, so libFuzzer counts the coverage
// of the plug-in and the stand-ins from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Readers();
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
    Reset(env);
  }
  RunOne(env, event, payload);
  return 0;
}
