// Makes the C library calls a test names fail, as a full or failing disk, an
// exhausted table or a signal makes them fail, which no test can make the
// real system do on demand. Built as a library of its own, it is either
// preloaded into a program under test (the rules come from its environment;
// see failing_calls.h) or linked into a test program, which arms rules
// around the call under test with vako_fail_calls(). Calls that no rule
// names, and every call while no rule is armed, go to the C library.
//
// A rule is NAME=ERRNO[:TIMES][@AFTER] (decimal numbers), rules are
// comma-separated: "fstat=5@2,close=4:1" lets two fstat calls through and
// fails every later one with EIO, and fails the first close with EINTR.
//
// Each wrapper is defined after the C library's own declaration of its name,
// so it takes whatever name that declaration gives the call (fstat64 with
// 64-bit file offsets on a 32-bit target, for instance), and finds the C
// library's definition by its own name.
#undef _FORTIFY_SOURCE  // the wrappers must be plain functions, not the checking inlines

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// How atexit and the C++ runtime register exit handlers; no C header
// declares it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C library's name
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dso) noexcept;
// What a program built with _FORTIFY_SOURCE calls for an open whose flags
// the compiler cannot see; no header declares them without it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C library's name
extern "C" int __open_2(const char* path, int flags);
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C library's name
extern "C" int __open64_2(const char* path, int flags);

namespace {

constexpr int kMostRules = 16;
constexpr std::size_t kLongestName = 48;

struct Rule {
  char name[kLongestName] = {};
  int error = 0;
  long times = -1;  // -1: every call after the first `after`
  long after = 0;
  std::atomic<long> seen{0};
  std::atomic<long> failed{0};
};

struct Rules {
  Rule rule[kMostRules];
  int count = 0;
};

// Rules are never changed while armed: arming fills a table no call is
// reading and then publishes it, and no lock is taken, since a forked
// child calls these wrappers while a lock may have been held by a thread
// it does not have.
Rules gTables[4];
std::atomic<int> gNextTable{0};
std::atomic<Rules*> gArmed{nullptr};
std::atomic<long> gFailedTotal{0};
const char* gMark = nullptr;  // a file made the first time a call fails

long Number(const char*& at) {
  char* end = nullptr;
  const long value = std::strtol(at, &end, 10);
  at = end;
  return value;
}

// Parses `text` into the next table; nullptr when it names nothing.
Rules* Parse(const char* text) {
  if (text == nullptr || *text == '\0') {
    return nullptr;
  }
  Rules& table = gTables[gNextTable.fetch_add(1) % 4];
  table.count = 0;
  const char* at = text;
  while (*at != '\0' && table.count < kMostRules) {
    Rule& rule = table.rule[table.count];
    std::size_t length = 0;
    while (*at != '\0' && *at != '=' && *at != ',' && length + 1 < kLongestName) {
      rule.name[length++] = *at++;
    }
    rule.name[length] = '\0';
    rule.times = -1;
    rule.after = 0;
    rule.seen.store(0);
    rule.failed.store(0);
    if (*at == '=') {
      ++at;
      rule.error = static_cast<int>(Number(at));
      if (*at == ':') {
        ++at;
        rule.times = Number(at);
      }
      if (*at == '@') {
        ++at;
        rule.after = Number(at);
      }
      ++table.count;
    }
    while (*at != '\0' && *at != ',') {
      ++at;
    }
    if (*at == ',') {
      ++at;
    }
  }
  return &table;
}

// The rules of the environment, for a program the library is preloaded
// into (VAKO_FAILING_PROGRAM limits them to the program of that name).
__attribute__((constructor)) void ArmFromEnvironment() {
  const char* only = std::getenv("VAKO_FAILING_PROGRAM");
  if (only != nullptr && std::strcmp(only, program_invocation_short_name) != 0) {
    return;
  }
  gMark = std::getenv("VAKO_FAILED_MARK");
  gArmed.store(Parse(std::getenv("VAKO_FAILING_CALLS")));
}

void Mark() {
  if (gMark == nullptr) {
    return;
  }
  // Straight to the kernel: open and close may be the calls failing.
  const long fd = syscall(SYS_openat, AT_FDCWD, gMark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    syscall(SYS_close, fd);
  }
}

// The errno this call of `name` fails with, or 0 when it goes through.
int FailureOf(const char* name) {
  Rules* rules = gArmed.load(std::memory_order_acquire);
  if (rules == nullptr) {
    return 0;
  }
  for (int i = 0; i < rules->count; ++i) {
    Rule& rule = rules->rule[i];
    if (std::strcmp(rule.name, name) != 0) {
      continue;
    }
    if (rule.seen.fetch_add(1) < rule.after) {
      return 0;
    }
    if (rule.times >= 0 && rule.failed.fetch_add(1) >= rule.times) {
      return 0;
    }
    if (gFailedTotal.fetch_add(1) == 0) {
      Mark();
    }
    return rule.error;
  }
  return 0;
}

// The C library's definition of the wrapper at `self`, by the name the
// wrapper was given.
void* Next(void* self) {
  Dl_info info{};
  if (dladdr(self, &info) == 0 || info.dli_sname == nullptr) {
    std::abort();  // the wrapper is not among this library's symbols
  }
  void* real = dlsym(RTLD_NEXT, info.dli_sname);
  if (real == nullptr) {
    std::abort();  // no C library behind the wrapper: nothing to test
  }
  return real;
}

// The C library's definition of each wrapper, found once when the library
// is loaded: a forked child may call a wrapper first, and finding it then
// takes the dynamic loader's lock, which a thread the child does not have
// may have held.
// clang-format off
#define VAKO_FAILING_CALL_NAMES(X)                                                     \
  X(open) X(openat) X(close) X(fstat) X(fstatat) X(fchmod) X(faccessat) X(getcwd)      \
  X(flock) X(read) X(pread) X(ftruncate) X(fsync) X(fdatasync) X(renameat) X(unlinkat) \
  X(symlink) X(readlink) X(readlinkat) X(dup2) X(pipe2) X(poll) X(mmap) X(setsid)      \
  X(setenv) X(sigaction) X(sigaltstack) X(pthread_sigmask) X(pthread_create)           \
  X(posix_spawn_file_actions_init) X(posix_spawn_file_actions_adddup2)                 \
  X(posix_spawn_file_actions_addopen) X(posix_spawn_file_actions_addclosefrom_np)      \
  X(posix_spawnattr_init) X(__cxa_atexit) X(__open_2) X(__open64_2)
// clang-format on

// (The wrappers' types carry the declarations' attributes, which a
// template argument would drop, so the slots hold plain addresses.)
#define VAKO_REAL_SLOT(name) std::atomic<void*> gReal_##name{nullptr};
VAKO_FAILING_CALL_NAMES(VAKO_REAL_SLOT)
#undef VAKO_REAL_SLOT

void* Resolved(std::atomic<void*>& slot, void* self) {
  void* real = slot.load(std::memory_order_acquire);
  if (real == nullptr) {  // a call made before this library's constructor ran
    real = Next(self);
    slot.store(real, std::memory_order_release);
  }
  return real;
}

#define VAKO_REAL(name) \
  reinterpret_cast<decltype(&(name))>(Resolved(gReal_##name, reinterpret_cast<void*>(&(name))))

__attribute__((constructor)) void ResolveAll() {
#define VAKO_RESOLVE(name) static_cast<void>(VAKO_REAL(name));
  VAKO_FAILING_CALL_NAMES(VAKO_RESOLVE)
#undef VAKO_RESOLVE
}

// A call that reports failure by -1 (or `failed`) and errno, failed by
// the rule for `rule`.
#define VAKO_FAIL_AS(rule, name, failed)   \
  if (const int error = FailureOf(rule)) { \
    errno = error;                         \
    return failed;                         \
  }                                        \
  const auto real = VAKO_REAL(name)

// The same, by the rule of its own name.
#define VAKO_FAIL_BY_ERRNO(name, failed) VAKO_FAIL_AS(#name, name, failed)

// A call that returns its error number.
#define VAKO_FAIL_BY_RESULT(name)           \
  if (const int error = FailureOf(#name)) { \
    return error;                           \
  }                                         \
  const auto real = VAKO_REAL(name)

}  // namespace

#pragma GCC visibility push(default)  // every wrapper interposes, whatever the build's default
// The wrappers name their parameters as this file does, not as the C
// library's headers do.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

// Arms `rules` in this process (nullptr or "" disarms) and starts every
// count again; returns nothing so that a test cannot mistake it for a
// verdict.
void vako_fail_calls(const char* rules) {
  gArmed.store(nullptr);
  gFailedTotal.store(0);
  gArmed.store(Parse(rules), std::memory_order_release);
}

// How many calls failed since the rules were armed.
long vako_failed_calls() { return gFailedTotal.load(); }

// Files and directories.
int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, unsigned int));
    va_end(rest);
  }
  VAKO_FAIL_BY_ERRNO(open, -1);
  return real(path, flags, mode);
}

// The checking opens fail as open does, by the rule for open.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C library's name
int __open_2(const char* path, int flags) {
  VAKO_FAIL_AS("open", __open_2, -1);
  return real(path, flags);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C library's name
int __open64_2(const char* path, int flags) {
  VAKO_FAIL_AS("open", __open64_2, -1);
  return real(path, flags);
}

int openat(int dirFd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, unsigned int));
    va_end(rest);
  }
  VAKO_FAIL_BY_ERRNO(openat, -1);
  return real(dirFd, path, flags, mode);
}

// A close that fails has let the descriptor go all the same, as Linux's
// does: one left open would keep a pipe from its end.
int close(int fd) {
  const int error = FailureOf("close");
  const auto real = VAKO_REAL(close);
  const int result = real(fd);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return result;
}

int fstat(int fd, struct stat* st) noexcept {
  VAKO_FAIL_BY_ERRNO(fstat, -1);
  return real(fd, st);
}

int fstatat(int dirFd, const char* path, struct stat* st, int flags) noexcept {
  VAKO_FAIL_BY_ERRNO(fstatat, -1);
  return real(dirFd, path, st, flags);
}

int fchmod(int fd, mode_t mode) noexcept {
  VAKO_FAIL_BY_ERRNO(fchmod, -1);
  return real(fd, mode);
}

int faccessat(int dirFd, const char* path, int mode, int flags) noexcept {
  VAKO_FAIL_BY_ERRNO(faccessat, -1);
  return real(dirFd, path, mode, flags);
}

char* getcwd(char* buffer, size_t size) noexcept {
  VAKO_FAIL_BY_ERRNO(getcwd, nullptr);
  return real(buffer, size);
}

int flock(int fd, int operation) noexcept {
  VAKO_FAIL_BY_ERRNO(flock, -1);
  return real(fd, operation);
}

ssize_t read(int fd, void* buffer, size_t size) {
  VAKO_FAIL_BY_ERRNO(read, -1);
  return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  VAKO_FAIL_BY_ERRNO(pread, -1);
  return real(fd, buffer, size, offset);
}

int ftruncate(int fd, off_t length) noexcept {
  VAKO_FAIL_BY_ERRNO(ftruncate, -1);
  return real(fd, length);
}

int fsync(int fd) {
  VAKO_FAIL_BY_ERRNO(fsync, -1);
  return real(fd);
}

int fdatasync(int fd) {
  VAKO_FAIL_BY_ERRNO(fdatasync, -1);
  return real(fd);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  VAKO_FAIL_BY_ERRNO(renameat, -1);
  return real(fromDir, from, toDir, to);
}

int unlinkat(int dirFd, const char* path, int flags) noexcept {
  VAKO_FAIL_BY_ERRNO(unlinkat, -1);
  return real(dirFd, path, flags);
}

int symlink(const char* target, const char* path) noexcept {
  VAKO_FAIL_BY_ERRNO(symlink, -1);
  return real(target, path);
}

ssize_t readlink(const char* path, char* buffer, size_t size) noexcept {
  VAKO_FAIL_BY_ERRNO(readlink, -1);
  return real(path, buffer, size);
}

ssize_t readlinkat(int dirFd, const char* path, char* buffer, size_t size) noexcept {
  VAKO_FAIL_BY_ERRNO(readlinkat, -1);
  return real(dirFd, path, buffer, size);
}

// Descriptors and memory.
int dup2(int from, int to) noexcept {
  VAKO_FAIL_BY_ERRNO(dup2, -1);
  return real(from, to);
}

int pipe2(int ends[2], int flags) noexcept {
  VAKO_FAIL_BY_ERRNO(pipe2, -1);
  return real(ends, flags);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
  VAKO_FAIL_BY_ERRNO(poll, -1);
  return real(fds, count, timeout);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  VAKO_FAIL_BY_ERRNO(mmap, MAP_FAILED);
  return real(address, length, protection, flags, fd, offset);
}

// Processes, threads and signals.
pid_t setsid() noexcept {
  VAKO_FAIL_BY_ERRNO(setsid, -1);
  return real();
}

int setenv(const char* name, const char* value, int replace) noexcept {
  VAKO_FAIL_BY_ERRNO(setenv, -1);
  return real(name, value, replace);
}

int sigaction(int number, const struct sigaction* action, struct sigaction* old) noexcept {
  VAKO_FAIL_BY_ERRNO(sigaction, -1);
  return real(number, action, old);
}

int sigaltstack(const stack_t* stack, stack_t* old) noexcept {
  VAKO_FAIL_BY_ERRNO(sigaltstack, -1);
  return real(stack, old);
}

int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) noexcept {
  VAKO_FAIL_BY_RESULT(pthread_sigmask);
  return real(how, set, old);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) noexcept {
  VAKO_FAIL_BY_RESULT(pthread_create);
  return real(thread, attributes, start, argument);
}

int posix_spawn_file_actions_init(posix_spawn_file_actions_t* actions) noexcept {
  VAKO_FAIL_BY_RESULT(posix_spawn_file_actions_init);
  return real(actions);
}

int posix_spawn_file_actions_adddup2(posix_spawn_file_actions_t* actions, int from,
                                     int to) noexcept {
  VAKO_FAIL_BY_RESULT(posix_spawn_file_actions_adddup2);
  return real(actions, from, to);
}

int posix_spawn_file_actions_addopen(posix_spawn_file_actions_t* __restrict actions, int fd,
                                     const char* __restrict path, int flags, mode_t mode) noexcept {
  VAKO_FAIL_BY_RESULT(posix_spawn_file_actions_addopen);
  return real(actions, fd, path, flags, mode);
}

int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t* actions,
                                             int from) noexcept {
  VAKO_FAIL_BY_RESULT(posix_spawn_file_actions_addclosefrom_np);
  return real(actions, from);
}

int posix_spawnattr_init(posix_spawnattr_t* attributes) noexcept {
  VAKO_FAIL_BY_RESULT(posix_spawnattr_init);
  return real(attributes);
}

// Exit handlers: fails with -1, as the C library does when it has no room,
// whatever errno the rule names.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C library's name
int __cxa_atexit(void (*handler)(void*), void* argument, void* dso) noexcept {
  if (FailureOf("__cxa_atexit") != 0) {
    return -1;
  }
  const auto real = VAKO_REAL(__cxa_atexit);
  return real(handler, argument, dso);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
#pragma GCC visibility pop
