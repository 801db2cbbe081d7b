// The host's worker thread and its calls of Handler; see handler_thread.h.
#include "handler_thread.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

#include "common/error.h"
#include "ended_process.h"
#include "escape.h"
#include "exception_type.h"
#include "exit_status.h"
#include "own_process.h"
#include "signal_watch.h"
#include "standard_streams.h"
#include "support/coverage.h"

namespace vakohost {
namespace {

// What the plug-in left on this thread at its last call; a new thread
// starts as any thread does.
thread_local int pluginErrno = 0;
thread_local int pluginCancelState = PTHREAD_CANCEL_ENABLE;

// The exception being handled, described for the report.
std::string Thrown() {
  try {
    throw;
  } catch (const vakotrovik::Error& e) {
    // Its composed text already holds the code and the reason.
    return "vakotrovik::Error: " + OneLine(e.std::runtime_error::what());
  } catch (const std::exception& e) {
    std::string type = CurrentExceptionType();
    // Only a foreign exception has no C++ type, and it is never a
    // std::exception: this is for a runtime that would not say.
    // GCOVR_EXCL_START
    if (type.empty()) {
      type = "std::exception";
    }
    // GCOVR_EXCL_STOP
    return OneLine(type) + ": " + OneLine(e.what());
  } catch (...) {
    const std::string type = CurrentExceptionType();
    return "unknown exception" + (type.empty() ? std::string() : " (type " + OneLine(type) + ")");
  }
}

// A child the plug-in forked that returned from the call is not the host:
// it ends before it reports, reads or dispatches anything, and leaves the
// stream, the report and the exit status to the host's own process.
void LeaveIfForked() {
  if (!InHostProcess()) {
    vakoplatform::FlushCoverage();
    _exit(kExitHostFailed);  // GCOVR_EXCL_LINE: runs after the counters are written
  }
}

// What the host set for signals, put back when the plug-in may have
// changed it.
void RestoreSignals() {
  if (!TakeSignalChange()) {
    return;
  }
  const HostSignalChanges host;
  RestoreFatalSignals();
  static_cast<void>(CatchBrokenPipes());
}

struct Start {
  void (*work)(void*);
  void* arg;
  void* signalStack;
  std::size_t signalStackBytes;
  bool returned;
  std::exception_ptr failure;  // the host's own, for the thread that waits
};

void* Main(void* raw) {
  auto* start = static_cast<Start*>(raw);
  // The host's own code between calls is never a place to end the thread.
  int ignored = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
  const CoveredThread covered(start->signalStack, start->signalStackBytes);
  // The thread before it may have ended inside a call, before its own
  // restoring.
  RestoreSignals();
  try {
    start->work(start->arg);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    start->failure = std::current_exception();
  }
  start->returned = true;
  return nullptr;
}

// Owns a pthread attribute object.
class ThreadAttributes {
 public:
  ThreadAttributes() { pthread_attr_init(&attr_); }
  ~ThreadAttributes() { pthread_attr_destroy(&attr_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* Get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
};

}  // namespace

HandlerThread::HandlerThread()
    : signalStackBytes_(std::max(std::size_t{64} << 10, static_cast<std::size_t>(SIGSTKSZ))) {
  signalStack_.reset(new char[signalStackBytes_]);
}

HandlerThread::~HandlerThread() = default;

bool HandlerThread::Run(void (*work)(void*), void* arg) {
  ThreadAttributes attributes;
  int error = pthread_attr_setstacksize(attributes.Get(), kStackBytes);
  Start start{work, arg, signalStack_.get(), signalStackBytes_, false, nullptr};
  pthread_t thread{};
  // The size is a constant far above the least a thread may have, the one
  // size it refuses.
  if (error == 0) {  // GCOVR_EXCL_BR_LINE
    error = pthread_create(&thread, attributes.Get(), Main, &start);
  }
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot start the plug-in's thread");
  }
  pthread_join(thread, nullptr);
  if (start.failure) {
    std::rethrow_exception(start.failure);
  }
  return start.returned;
}

CallOutcome CallHandler(HandlerFn handler, const std::string& event, const Json::Value& data) {
  CallOutcome outcome;
  int hostCancelState = 0;
  pthread_setcancelstate(pluginCancelState, &hostCancelState);
  errno = pluginErrno;
  try {
    handler(event, data);
    pluginErrno = errno;
    LeaveIfForked();
  } catch (abi::__forced_unwind&) {
    // The thread is ending; it must go on unwinding.
    throw;
  } catch (...) {
    pluginErrno = errno;
    LeaveIfForked();
    outcome.threw = true;
    outcome.thrown = Thrown();
  }
  RestoreSignals();
  // A cancellation requested during the call ends the thread here, where
  // it is still this event's doing.
  pthread_testcancel();
  pthread_setcancelstate(hostCancelState, &pluginCancelState);
  return outcome;
}

}  // namespace vakohost
