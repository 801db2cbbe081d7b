// The launch that does not wait for the program.
#include "detached_launch.h"

#include <sched.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls
#include <unistd.h>

#include <cerrno>

#include "fork_exec.h"
#include "reap.h"
#include "report_page.h"
#include "support/coverage.h"

namespace vakocore {
namespace {

// ThreadSanitizer follows a new process only through fork(); so do
// emulators, see StartIntermediate.
#if defined(__SANITIZE_THREAD__)
#define VAKOCORE_FORK_INTERMEDIATE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VAKOCORE_FORK_INTERMEDIATE 1
#endif
#endif

struct Intermediate {
  const SpawnRequest* request;
  const char* file;
  char* const* argv;
  const ReportPage* report;
};

// The intermediate process: one thread, every signal blocked. It spawns the
// program and tells the outcome. Made by clone, it ends by returning, on
// which clone's own code ends the process; no call that does not return is
// made on the report page's stack, which a sanitizer would take for a
// thread's it does not know.
int RunIntermediate(void* arg) {
  const auto* job = static_cast<const Intermediate*>(arg);
  pid_t program = -1;
  job->report->Write(job->request->Spawn(program, job->file, job->argv, environ, true));
  return 0;
}

// Starts the intermediate with every signal blocked in the calling thread
// across it, so that no handler of the caller ever runs there; the caller
// gets its mask back. Returns its pid, or -1 with errno.
pid_t StartIntermediate(Intermediate& job) {
#if !defined(VAKOCORE_FORK_INTERMEDIATE)
  if (job.request->VforkSharesMemory()) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // GCOVR_EXCL_START: fails only for an unknown `how`.
    if (const int error = pthread_sigmask(SIG_SETMASK, &all, &previous); error != 0) {
      errno = error;
      return -1;
    }
    // GCOVR_EXCL_STOP
    const pid_t pid =
        clone(RunIntermediate, job.report->StackTop(), CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
    const int error = errno;
    static_cast<void>(pthread_sigmask(SIG_SETMASK, &previous, nullptr));
    errno = error;
    return pid;
  }
#endif
  const pid_t pid = ForkBlockingSignals();
  if (pid == 0) {
    RunIntermediate(&job);
    // Only a forked intermediate has counters of its own to write; one made
    // by clone counts into the caller's.
    vakoplatform::FlushCoverage();
    _exit(0);  // GCOVR_EXCL_LINE: run after the counters are written, once
  }
  return pid;
}

}  // namespace

int LaunchDetached(const SpawnRequest& request, const char* file, char* const* argv) {
#if defined(VAKOCORE_FORK_INTERMEDIATE)
  const ReportPage report(true);
#else
  const ReportPage report(!request.VforkSharesMemory());
#endif
  if (!report.Valid()) {
    return errno;
  }
  Intermediate job{&request, file, argv, &report};
  const pid_t pid = StartIntermediate(job);
  if (pid < 0) {
    return errno;
  }
  // The intermediate process has ended once this returns, whatever the
  // result: ECHILD only means that it was reaped for us (SIGCHLD ignored, or
  // a reaper of the caller's).
  int status = 0;
  static_cast<void>(Reap(pid, status));
  const int error = report.Read();
  // Killed before it could tell: whether the program runs is unknown.
  return error == ReportPage::kNoReport ? EIO : error;
}

}  // namespace vakocore
