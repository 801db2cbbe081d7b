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

// While it lives, the calling thread's fatal signals are reported: they are
// unblocked and their handler runs on `stack`, since a plug-in that
// overflows the thread's stack leaves none to run it on. The thread's own
// signal stack is put back when it goes (whether the thread returns or is
// ended), since a thread's runtime may release the one it finds at its end.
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
  // "HEAD failed: the plug-in ended the process" on standard error, with
  // " (SIGNAME)" when a signal ended it; the host then exits with
  // kExitHostFailed, or ends with that signal.
  void Arm(const std::string& head);
  void Disarm();

 private:
  // The line's stem, then NUL bytes as room for the rest; two, so that the
  // one a signal handler may be reading is never the one being written.
  std::string slots_[2];
  std::size_t next_ = 0;
};

}  // namespace vakohost
