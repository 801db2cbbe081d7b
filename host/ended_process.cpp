// Reporting a plug-in that ends the process; see ended_process.h. What runs
// in the handlers is async-signal-safe: the call's number and event were
// set aside when it began, and the handler composes the line from them in a
// buffer of its own and hands it to write(2).
#include "ended_process.h"

#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "escape.h"
#include "exit_status.h"
#include "own_process.h"
#include "report.h"
#include "standard_streams.h"
#include "support/coverage.h"

namespace vakohost {
namespace {

struct FatalSignal {
  int number;
  const char* name;
};

// The signals that end a process for what its own code did.
constexpr FatalSignal kFatalSignals[] = {{SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
                                         {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
                                         {SIGSEGV, "SIGSEGV"}, {SIGSYS, "SIGSYS"}};

constexpr char kEnded[] = " failed: the plug-in ended the process";

// The call that runs, if any. Taken (exchanged for null) by the first
// handler that reports, so a line is written once.
std::atomic<const EndedProcessLine::Call*> armed{nullptr};
static_assert(std::atomic<const EndedProcessLine::Call*>::is_always_lock_free,
              "a signal handler reads it");

// The fatal signals' handler and, per covered thread, the mask it runs
// with: what RestoreFatalSignals puts back.
struct sigaction fatalAction {};
thread_local sigset_t coveredMask;
thread_local bool covered = false;

// A report line composed without allocating, written in pieces of its
// buffer's size: one piece, which a pipe never splits, for all but the
// longest event names.
class SafeLine {
 public:
  SafeLine() = default;
  SafeLine(const SafeLine&) = delete;
  SafeLine& operator=(const SafeLine&) = delete;

  void Put(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      PutByte(text[i]);
    }
  }
  void Put(const char* text) {
    for (; *text != '\0'; ++text) {
      PutByte(*text);
    }
  }
  void PutNumber(std::size_t number) {
    char digits[24];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count > 0) {
      PutByte(digits[--count]);
    }
  }
  void PutQuoted(const char* text, std::size_t size) {
    PutByte('"');
    char escaped[kMaxEscaped];
    for (std::size_t i = 0; i < size; ++i) {
      Put(escaped, EscapeQuoted(text[i], escaped));
    }
    PutByte('"');
  }
  // Writes what is left; nothing is left to tell a failure to.
  void Flush() {
    static_cast<void>(WriteWaiting(STDERR_FILENO, buffer_, used_));
    used_ = 0;
  }

 private:
  void PutByte(char c) {
    if (used_ == sizeof(buffer_)) {
      Flush();
    }
    buffer_[used_++] = c;
  }

  char buffer_[PIPE_BUF] = {};
  std::size_t used_ = 0;
};

// Writes the armed call's line, with `signalName` when one ended it.
void WriteEnded(const EndedProcessLine::Call& call, const char* signalName) {
  SafeLine line;
  line.Put(kProgram);
  line.Put(": event ");
  line.PutNumber(call.number);
  line.Put(" ");
  line.PutQuoted(call.event, call.size);
  line.Put(kEnded);
  if (signalName != nullptr) {
    line.Put(" (");
    line.Put(signalName);
    line.Put(")");
  }
  line.Put("\n");
  line.Flush();
}

void ReportExit() {
  // A plug-in's child that exits reports nothing and keeps its status.
  if (!SurelyInHostProcess()) {
    return;
  }
  const EndedProcessLine::Call* call = armed.exchange(nullptr, std::memory_order_acquire);
  if (call == nullptr) {
    return;
  }
  WriteEnded(*call, nullptr);
  vakoplatform::FlushCoverage();
  _exit(kExitHostFailed);  // GCOVR_EXCL_LINE: runs after the counters are written
}

void ReportSignal(int number) {
  const int savedErrno = errno;
  const EndedProcessLine::Call* call =
      SurelyInHostProcess() ? armed.exchange(nullptr, std::memory_order_acquire) : nullptr;
  if (call != nullptr) {
    const char* name = "a signal";
    for (const FatalSignal& fatal : kFatalSignals) {
      if (fatal.number == number) {
        name = fatal.name;
      }
    }
    WriteEnded(*call, name);
  }
  errno = savedErrno;
  vakoplatform::FlushCoverage();
  // SA_RESETHAND put back the default action: the signal, raised again,
  // ends the process as it would have ended it without this report.
  raise(number);  // GCOVR_EXCL_LINE: runs after the counters are written
}

sigset_t FatalSet() {
  sigset_t fatal;
  sigemptyset(&fatal);
  for (const FatalSignal& signal : kFatalSignals) {
    sigaddset(&fatal, signal.number);
  }
  return fatal;
}

}  // namespace

void InstallEndedProcessReport() {
  // Run once a process: the guard's ways for a later call are never taken.
  static const bool registered = std::atexit(ReportExit) == 0;  // GCOVR_EXCL_BR_LINE
  if (!registered) {
    throw std::system_error(ENOMEM, std::generic_category(), "cannot register an exit handler");
  }
  fatalAction.sa_handler = ReportSignal;
  fatalAction.sa_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK);
  const sigset_t fatal = FatalSet();
  fatalAction.sa_mask = fatal;
  for (const FatalSignal& signal : kFatalSignals) {
    if (sigaction(signal.number, &fatalAction, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot catch fatal signals");
    }
  }
  const int error = pthread_sigmask(SIG_BLOCK, &fatal, nullptr);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block fatal signals");
  }
}

void RestoreFatalSignals() {
  // Each put back whole, changed or not: asking costs as much as setting.
  for (const FatalSignal& signal : kFatalSignals) {
    static_cast<void>(sigaction(signal.number, &fatalAction, nullptr));
  }
  // Only the worker restores, inside its CoveredThread: the other way is
  // there for a caller that is not.
  if (covered) {  // GCOVR_EXCL_BR_LINE
    static_cast<void>(pthread_sigmask(SIG_SETMASK, &coveredMask, nullptr));
  }
}

CoveredThread::CoveredThread(void* stack, std::size_t bytes) {
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = bytes;
  // Without it the report of an overflow is lost, never the event's run.
  replaced_ = sigaltstack(&alternate, &previous_) == 0;
  const sigset_t fatal = FatalSet();
  static_cast<void>(pthread_sigmask(SIG_UNBLOCK, &fatal, &coveredMask));
  // The mask it had, less the fatal signals: the one it has now.
  for (const FatalSignal& signal : kFatalSignals) {
    sigdelset(&coveredMask, signal.number);
  }
  covered = true;
}

CoveredThread::~CoveredThread() {
  covered = false;
  if (replaced_) {
    static_cast<void>(sigaltstack(&previous_, nullptr));
  }
}

EndedProcessLine::~EndedProcessLine() { Disarm(); }

void EndedProcessLine::Arm(std::size_t number, const std::string& event) {
  Call& call = slots_[next_];
  next_ ^= 1;
  call = Call{number, event.data(), event.size()};
  // Release, not a full fence: a handler that takes the call, on this
  // thread or another, sees it whole, and the store costs what a plain one
  // does, on every call.
  armed.store(&call, std::memory_order_release);
}

void EndedProcessLine::Disarm() { armed.store(nullptr, std::memory_order_release); }

}  // namespace vakohost
