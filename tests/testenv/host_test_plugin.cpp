// A plug-in for fileindex-host's tests: it records every event it receives
// and fails on request, chosen by the event's name.
//
// Records: when HOST_TEST_PLUGIN_RECORD names a file, each call appends one
// compact JSON line {"data": ..., "errno": N, "event": "..."} to it before
// acting, N being errno on entry; "peak_memory" adds "peak_kib", the
// process's peak resident memory so far.
// Events: "throw_error" throws vakotrovik::Error(120, "bad"); "throw_std"
// throws std::runtime_error("std failure"); "throw_int" throws 42;
// "throw_deep" throws an object of a type nested kDeepNesting templates deep,
// past what the demangler reads; "throw_foreign" raises an exception of
// another language's runtime, whose deletion logs "host test plugin: foreign
// exception deleted"; "log"
// writes the syslog line "host test plugin: logging"; "env" logs
// "host test plugin: VAKO_STATE_DIR=... VAKO_ROOT=..."; "hold_fd" opens
// RECORD.held for writing and keeps it open, as a plug-in's log or store
// would; "set_errno" leaves errno at ENOENT; "nonblock_stdin" makes standard
// input non-blocking; "end_thread" ends the calling thread (pthread_exit);
// "cancel_thread" cancels it and returns; "exit", and any name that begins
// "exit:", ends the process with status 0; "abort", "terminate", "segv" (a write to a page that
// allows none) and "overflow_stack" end it with a signal; "nonblock_output" makes standard output
// and error non-blocking; "fork_return", "fork_exit" and "fork_segv" fork a child that returns into
// the host, exits with 127 or ends with SIGSEGV, and wait for it; "raw_fork_segv" makes the child
// with a bare clone system call, past the C library's fork handlers, and it ends with SIGSEGV;
// "block_signals" blocks every signal on the calling thread; "reset_signals" puts SIGPIPE and the
// fatal signals back to their default action; "undo_segv:F" takes SIGSEGV from the host's handler
// through the older function F (bsd_signal, sysv_signal, sigset: the default action; sigignore:
// ignored; sigprocmask, sighold: blocked); "hand_on:siginterrupt" and "hand_on:sigrelse" call F on
// SIGUSR1, "hand_on:sigprocmask" blocks SIGUSR1 and asks sigprocmask for the mask (a null set), and
// each throws std::runtime_error("F had no effect") unless the C library's effect is seen;
// "print:TEXT" leaves TEXT in standard output's stdio buffer; "close_stdout" closes the stdio
// stream stdout (and with it descriptor 1); anything else returns.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include <json/json.h>

#include "common/error.h"
#include "event_handler/handler.h"

// The older ways to change signals, bound through the dynamic linker as a
// plug-in's calls are, under their own names: some are declared only for
// other standards' modes, the rest deprecated.
extern "C" {
sighandler_t OldBsdSignal(int number, sighandler_t handler) __asm__("bsd_signal");
sighandler_t OldSysvSignal(int number, sighandler_t handler) __asm__("sysv_signal");
sighandler_t OldSigset(int number, sighandler_t handler) __asm__("sigset");
int OldSighold(int number) __asm__("sighold");
int OldSigrelse(int number) __asm__("sigrelse");
int OldSigignore(int number) __asm__("sigignore");
int OldSiginterrupt(int number, int interrupt) __asm__("siginterrupt");
}

// W<W<...W<int>...>>, kDeepNesting deep: its mangled name is
// "1WI" "S_I"x(kDeepNesting-1) "i" "E"xkDeepNesting, which the host's tests
// rebuild. Outside the anonymous namespace, whose name would be in it.
constexpr int kDeepNesting = 400;
template <typename T>
struct W {};
template <int N>
struct Nested {
  using Type = W<typename Nested<N - 1>::Type>;
};
template <>
struct Nested<0> {
  using Type = int;
};

namespace {

constexpr char kRecordVariable[] = "HOST_TEST_PLUGIN_RECORD";

void DeleteForeign(_Unwind_Reason_Code, _Unwind_Exception* exception) {
  syslog(LOG_INFO, "host test plugin: foreign exception deleted");
  delete exception;
}

// An exception of a runtime other than C++'s, as a library written in
// another language raises it: only catch (...) takes it, and whoever ends
// its handling deletes it through its cleanup.
[[noreturn]] void RaiseForeign() {
  auto* exception = new _Unwind_Exception{};
  std::memcpy(&exception->exception_class, "VAKOtest", sizeof(exception->exception_class));
  exception->exception_cleanup = DeleteForeign;
  _Unwind_RaiseException(exception);
  // Back only when nothing would catch it.
  DeleteForeign(_URC_FOREIGN_EXCEPTION_CAUGHT, exception);
  std::abort();
}

// VmHWM of /proc/self/status, in KiB, or -1.
long long PeakKib() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      long long kib = -1;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

// Deeper until the stack is gone; the volatile limit is never reached.
volatile int recursionLimit = -1;
int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == recursionLimit) {
    return frame[0];
  }
  return Recurse(depth + 1) + frame[0];
}

// A write to a page that allows no access: a real fault, of a pointer no
// checker calls invalid.
void Fault() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) {
    *static_cast<volatile int*>(page) = 1;
  }
}

// Forks; the child returns, exits or faults as `event` says, and the parent
// waits for it, so that whatever the child does is done when it returns.
void Fork(const std::string& event) {
  // With SIGCHLD alone, clone is a fork on every target, whatever the
  // order of its other (null) arguments.
  const pid_t child = event == "raw_fork_segv"
                          ? static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0))
                          : fork();
  if (child < 0) {
    throw std::runtime_error("host test plugin cannot fork");
  }
  if (child == 0) {
    if (event == "fork_exit") {
      std::exit(127);
    }
    if (event == "fork_segv" || event == "raw_fork_segv") {
      Fault();
    }
    return;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Takes SIGSEGV from the host's handler through `function`.
void UndoSegv(const std::string& function) {
  sigset_t segv;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  if (function == "bsd_signal") {
    OldBsdSignal(SIGSEGV, SIG_DFL);
  } else if (function == "sysv_signal") {
    OldSysvSignal(SIGSEGV, SIG_DFL);
  } else if (function == "sigset") {
    OldSigset(SIGSEGV, SIG_DFL);
  } else if (function == "sigignore") {
    OldSigignore(SIGSEGV);
  } else if (function == "sigprocmask") {
    sigprocmask(SIG_BLOCK, &segv, nullptr);
  } else if (function == "sighold") {
    OldSighold(SIGSEGV);
  } else {
    throw std::runtime_error("host test plugin: no way " + function);
  }
}

// Calls `function` on SIGUSR1 and reads back, with questions that change
// nothing, whether the C library did what it was asked.
void HandOn(const std::string& function) {
  bool seen = false;
  if (function == "siginterrupt") {
    OldSiginterrupt(SIGUSR1, 0);
    struct sigaction now {};
    seen = sigaction(SIGUSR1, nullptr, &now) == 0 && (now.sa_flags & SA_RESTART) != 0;
  } else if (function == "sigrelse") {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    OldSigrelse(SIGUSR1);
    sigset_t now;
    seen = pthread_sigmask(SIG_BLOCK, nullptr, &now) == 0 && sigismember(&now, SIGUSR1) == 0;
  } else if (function == "sigprocmask") {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    sigset_t now;
    sigemptyset(&now);
    seen = sigprocmask(SIG_BLOCK, nullptr, &now) == 0 && sigismember(&now, SIGUSR1) == 1;
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  }
  if (!seen) {
    throw std::runtime_error(function + " had no effect");
  }
}

void Record(const std::string& event, const Json::Value& data, int entryErrno) {
  const char* path = std::getenv(kRecordVariable);
  if (path == nullptr || *path == '\0') {
    return;
  }
  Json::Value entry(Json::objectValue);
  entry["event"] = event;
  entry["data"] = data;
  entry["errno"] = entryErrno;
  if (event == "peak_memory") {
    entry["peak_kib"] = static_cast<Json::Int64>(PeakKib());
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::ofstream out(path, std::ios::app);
  out << Json::writeString(writer, entry) << '\n';
  if (!out) {
    // The test would otherwise see a missing dispatch it cannot explain.
    throw std::runtime_error(std::string("host test plugin cannot record to ") + path);
  }
}

}  // namespace

extern "C" void Handler(const std::string& event, const Json::Value& data) {
  Record(event, data, errno);
  if (event == "throw_error") {
    throw vakotrovik::Error(vakotrovik::Error::INVALID_PARAMETER, "bad");
  }
  if (event == "throw_std") {
    throw std::runtime_error("std failure");
  }
  if (event == "throw_int") {
    throw 42;
  }
  if (event == "throw_deep") {
    throw Nested<kDeepNesting>::Type{};
  }
  if (event == "throw_foreign") {
    RaiseForeign();
  }
  if (event == "log") {
    syslog(LOG_INFO, "host test plugin: %s", "logging");
  }
  if (event == "hold_fd") {
    const char* record = std::getenv(kRecordVariable);
    const std::string held = std::string(record != nullptr ? record : "") + ".held";
    // Never closed: the descriptor stands for one the plug-in keeps.
    if (open(held.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) < 0) {
      throw std::runtime_error("host test plugin cannot open " + held);
    }
  }
  if (event == "end_thread") {
    pthread_exit(nullptr);
  }
  if (event == "cancel_thread") {
    pthread_cancel(pthread_self());
  }
  if (event == "exit" || event.rfind("exit:", 0) == 0) {
    std::exit(0);
  }
  if (event == "abort") {
    std::abort();
  }
  if (event == "terminate") {
    std::terminate();
  }
  if (event == "segv") {
    Fault();
  }
  if (event == "fork_return" || event == "fork_exit" || event == "fork_segv" ||
      event == "raw_fork_segv") {
    Fork(event);
  }
  if (event == "block_signals") {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
  }
  if (event == "reset_signals") {
    for (const int signal : {SIGPIPE, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS}) {
      std::signal(signal, SIG_DFL);
    }
  }
  if (event.rfind("undo_segv:", 0) == 0) {
    UndoSegv(event.substr(event.find(':') + 1));
  }
  if (event == "close_stdout") {
    std::fclose(stdout);
  }
  if (event.rfind("print:", 0) == 0) {
    std::fputs(event.c_str() + std::strlen("print:"), stdout);
  }
  if (event.rfind("hand_on:", 0) == 0) {
    HandOn(event.substr(event.find(':') + 1));
  }
  if (event == "nonblock_output") {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  if (event == "overflow_stack") {
    static_cast<void>(Recurse(0));
  }
  if (event == "nonblock_stdin") {
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  }
  if (event == "set_errno") {
    errno = ENOENT;
  }
  if (event == "env") {
    const char* state = std::getenv("VAKO_STATE_DIR");
    const char* root = std::getenv("VAKO_ROOT");
    syslog(LOG_INFO, "host test plugin: VAKO_STATE_DIR=%s VAKO_ROOT=%s",
           state != nullptr ? state : "(unset)", root != nullptr ? root : "(unset)");
  }
}
