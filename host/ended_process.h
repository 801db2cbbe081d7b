// The report of a plug-in that ends the whole process during a call instead
// of returning: by exit, or by a fatal signal (abort, std::terminate, a bad
// access). Nothing else is left to tell how the event went.
#pragma once

#include <csignal>

#include <cstddef>
#include <string>

namespace vakohost {

// Installs the report: an exit handler, registered after the plug-in is
// loaded so that it runs before the plug-in's own exit handlers, and
// handlers of the fatal signals. The calling thread (the host's main
// thread, which only waits while events run) blocks those signals, so that
// one sent to the process reaches the thread the plug-in runs on. Throws
// std::system_error when the report cannot be installed.
void InstallEndedProcessReport();

// Puts back what InstallEndedProcessReport and CoveredThread set, which a
// plug-in may have changed during a call: the handlers of the fatal signals
// and the calling covered thread's signal mask (the fatal signals
// unblocked). Without it, a plug-in that blocks them or takes them over
// loses the report of every crash after. Call after each call of Handler,
// on its thread.
void RestoreFatalSignals();

// While it lives, the calling thread's fatal signals are reported: they are
// unblocked and their handler runs on `stack`, since a plug-in that
// overflows the thread's stack leaves none to run it on. The thread's own
// signal stack is put back when it goes (whether the thread returns or is
// ended), since a thread's runtime may release the one it finds at its end.
// The signal mask it leaves is the one RestoreFatalSignals puts back.
class CoveredThread {
 public:
  CoveredThread(void* stack, std::size_t bytes);
  ~CoveredThread();
  CoveredThread(const CoveredThread&) = delete;
  CoveredThread& operator=(const CoveredThread&) = delete;

 private:
  stack_t previous_{};
  bool replaced_ = false;
};

// The report line of the call that runs on this thread, armed while it runs.
class EndedProcessLine {
 public:
  EndedProcessLine() = default;
  ~EndedProcessLine();
  EndedProcessLine(const EndedProcessLine&) = delete;
  EndedProcessLine& operator=(const EndedProcessLine&) = delete;

  // Until Disarm, a plug-in that ends the process gets the line
  // "fileindex-host: event NUMBER "EVENT" failed: the plug-in ended the
  // process" on standard error, with " (SIGNAME)" when a signal ended it;
  // the host then exits with kExitHostFailed, or ends with that signal.
  // `event` must outlive the call. Nothing of the line is built unless it
  // is written.
  void Arm(std::size_t number, const std::string& event);
  void Disarm();

  // The event of the call armed last.
  struct Call {
    std::size_t number;
    const char* event;
    std::size_t size;
  };

 private:
  // Two, so that the one a signal handler may be reading is never the one
  // being written.
  Call slots_[2] = {};
  std::size_t next_ = 0;
};

}  // namespace vakohost
