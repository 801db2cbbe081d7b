// Interposes the platform calls of the plug-in for the tests; see
// platform_spy.h. Linked into a test executable ahead of the stand-in
// libraries, its definitions win the symbol lookup of the dlopen'ed plug-in,
// and RTLD_NEXT reaches the stand-ins behind it.
#include "platform_spy.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vakocore/vlibc_exec.h"

namespace spy {
namespace {

std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::string>& SequenceStore() {
  static std::vector<std::string> calls;
  return calls;
}
std::vector<LogCall>& LogStore() {
  static std::vector<LogCall> calls;
  return calls;
}
std::vector<LaunchCall>& LaunchStore() {
  static std::vector<LaunchCall> calls;
  return calls;
}

std::atomic<LaunchMode>& Mode() {
  static std::atomic<LaunchMode> mode{LaunchMode::kPassOn};
  return mode;
}

void Record(std::string call) {
  const std::lock_guard<std::mutex> guard(Lock());
  SequenceStore().push_back(std::move(call));
}

template <typename Fn>
Fn Next(const char* symbol) {
  void* real = dlsym(RTLD_NEXT, symbol);
  if (real == nullptr) {
    std::fprintf(stderr, "platform spy: %s not found behind the spy: %s\n", symbol, dlerror());
    std::abort();
  }
  return reinterpret_cast<Fn>(real);
}

// syslog's "%m" is the text of errno at the call; expand it before the rest
// of the format, as syslog does.
std::string Expand(int savedErrno, const char* format, va_list args) {
  std::string expanded;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'm') {
      for (const char* e = std::strerror(savedErrno); *e != '\0'; ++e) {
        expanded += *e;
        if (*e == '%') expanded += '%';
      }
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      expanded += "%%";
      ++p;
    } else {
      expanded += *p;
    }
  }
  // The format is the plug-in's, checked where it is written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, expanded.c_str(), copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  std::vsnprintf(&text[0], text.size() + 1, expanded.c_str(), args);
#pragma GCC diagnostic pop
  return text;
}

// Called first thing in the interposed functions, so errno is the caller's;
// the caller finds it unchanged after, as after a real syslog.
void RecordLog(int priority, const char* format, va_list args) {
  const int savedErrno = errno;
  LogCall call{priority, Expand(savedErrno, format, args)};
  {
    const std::lock_guard<std::mutex> guard(Lock());
    LogStore().push_back(std::move(call));
    SequenceStore().emplace_back("log");
  }
  errno = savedErrno;
}

}  // namespace

void SetLaunchMode(LaunchMode mode) { Mode().store(mode); }

void Reset() {
  const std::lock_guard<std::mutex> guard(Lock());
  SequenceStore().clear();
  LogStore().clear();
  LaunchStore().clear();
}

std::vector<std::string> Sequence() {
  const std::lock_guard<std::mutex> guard(Lock());
  return SequenceStore();
}
std::vector<LogCall> Logs() {
  const std::lock_guard<std::mutex> guard(Lock());
  return LogStore();
}
std::vector<LaunchCall> Launches() {
  const std::lock_guard<std::mutex> guard(Lock());
  return LaunchStore();
}

}  // namespace spy

// The calls are declared by their mangled names: redefining the stand-in's
// members in C++ would also construct and destroy its members a second time.
extern "C" {

// A plain build calls syslog, a fortified one __syslog_chk; both are caught.
// <syslog.h> is not included: these definitions replace its functions.
void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  spy::RecordLog(priority, format, args);
  va_end(args);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): glibc's name
void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  spy::RecordLog(priority, format, args);
  va_end(args);
}

void SpyLookup(std::string& name, std::string& path, const std::string& fullPath) __asm__(
    "_ZN10vakotrovik9fileindex26GetShareNamePathByFullPathERNSt7__cxx1112basic_stringIcSt11char_"
    "traitsIcESaIcEEES7_RKS6_");
void SpyLookup(std::string& name, std::string& path, const std::string& fullPath) {
  using Fn = void (*)(std::string&, std::string&, const std::string&);
  static const Fn real = spy::Next<Fn>(
      "_ZN10vakotrovik9fileindex26GetShareNamePathByFullPathERNSt7__cxx1112basic_stringIcSt11char_"
      "traitsIcESaIcEEES7_RKS6_");
  spy::Record("lookup " + fullPath);
  real(name, path, fullPath);
}

// The 32-bit ARM C++ ABI has constructors and destructors return `this`,
// which a caller may use (clang's code does); elsewhere the value is ignored.
void* SpyStoreCreate(void* self) __asm__("_ZN10vakotrovik9fileindex9StatusMgrC1Ev");
void* SpyStoreCreate(void* self) {
  using Fn = void (*)(void*);
  static const Fn real = spy::Next<Fn>("_ZN10vakotrovik9fileindex9StatusMgrC1Ev");
  try {
    real(self);
  } catch (...) {
    spy::Record("store failed");
    throw;
  }
  spy::Record("store created");
  return self;
}

void* SpyStoreRelease(void* self) __asm__("_ZN10vakotrovik9fileindex9StatusMgrD1Ev");
void* SpyStoreRelease(void* self) {
  using Fn = void (*)(void*);
  static const Fn real = spy::Next<Fn>("_ZN10vakotrovik9fileindex9StatusMgrD1Ev");
  real(self);
  spy::Record("store released");
  return self;
}

void SpySetStatus(void* self, const std::string& share, int status) __asm__(
    "_ZN10vakotrovik9fileindex9StatusMgr14SetShareStatusERKNSt7__cxx1112basic_stringIcSt11char_"
    "traitsIcESaIcEEEi");
void SpySetStatus(void* self, const std::string& share, int status) {
  using Fn = void (*)(void*, const std::string&, int);
  static const Fn real = spy::Next<Fn>(
      "_ZN10vakotrovik9fileindex9StatusMgr14SetShareStatusERKNSt7__cxx1112basic_stringIcSt11char_"
      "traitsIcESaIcEEEi");
  try {
    real(self, share, status);
  } catch (...) {
    spy::Record("status failed");
    throw;
  }
  spy::Record("status set " + share + " " + std::to_string(status));
}

int VLIBCExecl(const char* path, int flags, ...) {
  std::vector<const char*> args;
  va_list list;
  va_start(list, flags);
  for (const char* arg = va_arg(list, const char*); arg != nullptr;
       arg = va_arg(list, const char*)) {
    args.push_back(arg);
  }
  va_end(list);
  args.push_back(nullptr);

  int result = 0;
  if (spy::Mode().load() == spy::LaunchMode::kPassOn) {
    using Fn = int (*)(const char*, int, const char* const*);
    static const Fn real = spy::Next<Fn>("VLIBCExecv");
    result = real(path, flags, args.data());
  }
  const int savedErrno = errno;
  spy::LaunchCall call{path, flags, std::vector<std::string>(args.begin(), args.end() - 1), result};
  {
    const std::lock_guard<std::mutex> guard(spy::Lock());
    spy::LaunchStore().push_back(std::move(call));
    spy::SequenceStore().emplace_back("launch");
  }
  errno = savedErrno;
  return result;
}

}  // extern "C"
