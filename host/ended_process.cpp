// Reporting a plug-in that ends the process; see ended_process.h. What runs
// in the handlers is async-signal-safe: the line was composed when the call
// began, and the handler only finishes it and hands it to write(2).
#include "ended_process.h"

#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "exit_status.h"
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
// Room after the stem for " (" NAME ")\n", and the NUL that ends the stem.
constexpr std::size_t kSuffixRoom = 16;

// The line of the call that runs, if any: its stem ends at the first NUL
// (report lines are escaped, so the head holds none). Taken (exchanged for
// null) by the first handler that reports, so a line is written once.
std::atomic<char*> armed{nullptr};
static_assert(std::atomic<char*>::is_always_lock_free, "a signal handler reads it");

std::size_t StemSize(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') {
    ++size;
  }
  return size;
}

void WriteLine(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDERR_FILENO, text, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // nothing is left to tell the failure to
    }
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

void ReportExit() {
  char* line = armed.exchange(nullptr);
  if (line == nullptr) {
    return;
  }
  const std::size_t stem = StemSize(line);
  line[stem] = '\n';
  WriteLine(line, stem + 1);
  vakoplatform::FlushCoverage();
  _exit(kExitHostFailed);
}

void ReportSignal(int number) {
  const int savedErrno = errno;
  char* line = armed.exchange(nullptr);
  if (line != nullptr) {
    const char* name = "a signal";
    for (const FatalSignal& fatal : kFatalSignals) {
      if (fatal.number == number) {
        name = fatal.name;
      }
    }
    char* at = line + StemSize(line);
    *at++ = ' ';
    *at++ = '(';
    for (const char* c = name; *c != '\0'; ++c) {
      *at++ = *c;
    }
    *at++ = ')';
    *at++ = '\n';
    WriteLine(line, static_cast<std::size_t>(at - line));
  }
  errno = savedErrno;
  vakoplatform::FlushCoverage();
  // SA_RESETHAND put back the default action: the signal, raised again,
  // ends the host as it would have ended it without this report.
  raise(number);
}

}  // namespace

void InstallEndedProcessReport() {
  static const bool registered = std::atexit(ReportExit) == 0;
  if (!registered) {
    throw std::system_error(ENOMEM, std::generic_category(), "cannot register an exit handler");
  }
  struct sigaction action {};
  action.sa_handler = ReportSignal;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK);
  sigemptyset(&action.sa_mask);
  sigset_t fatal;
  sigemptyset(&fatal);
  for (const FatalSignal& signal : kFatalSignals) {
    sigaddset(&action.sa_mask, signal.number);
    sigaddset(&fatal, signal.number);
  }
  for (const FatalSignal& signal : kFatalSignals) {
    if (sigaction(signal.number, &action, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot catch fatal signals");
    }
  }
  const int error = pthread_sigmask(SIG_BLOCK, &fatal, nullptr);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot block fatal signals");
  }
}

CoveredThread::CoveredThread(void* stack, std::size_t bytes) {
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = bytes;
  // Without it the report of an overflow is lost, never the event's run.
  replaced_ = sigaltstack(&alternate, &previous_) == 0;
  sigset_t fatal;
  sigemptyset(&fatal);
  for (const FatalSignal& signal : kFatalSignals) {
    sigaddset(&fatal, signal.number);
  }
  static_cast<void>(pthread_sigmask(SIG_UNBLOCK, &fatal, nullptr));
}

CoveredThread::~CoveredThread() {
  if (replaced_) {
    static_cast<void>(sigaltstack(&previous_, nullptr));
  }
}

EndedProcessLine::~EndedProcessLine() { Disarm(); }

void EndedProcessLine::Arm(const std::string& head) {
  std::string& line = slots_[next_];
  next_ ^= 1;
  line.assign(head);
  line += kEnded;
  line.append(kSuffixRoom, '\0');
  armed.store(&line[0]);
}

void EndedProcessLine::Disarm() { armed.store(nullptr); }

}  // namespace vakohost
