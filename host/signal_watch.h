// Noticing that a plug-in changed how signals are handled, so that the host
// puts back its own handling after that call only: asking the kernel after
// every call would cost more than the call of a cheap event itself.
//
// The host's program defines and exports the C library's functions that
// change a signal's action or a thread's signal mask (sigaction, signal,
// sigprocmask, pthread_sigmask and their older forms); the plug-in and the
// libraries it loads bind to them before the C library's, and each notes
// the change and calls the C library's own. A plug-in that makes the system
// call itself goes unnoticed. In a sanitizer's build, whose runtime defines
// the same functions, every call counts as a change.
#pragma once

namespace vakohost {

// Finds the C library's functions. Call first in main; a function called
// before finds its own when first called.
void StartSignalWatch();

// Whether signals may have changed since the last call; clears the mark.
bool TakeSignalChange();

// While it lives, the calling thread's own changes of signals are not
// noted: the host's putting back of its handling.
class HostSignalChanges {
 public:
  HostSignalChanges();
  ~HostSignalChanges();
  HostSignalChanges(const HostSignalChanges&) = delete;
  HostSignalChanges& operator=(const HostSignalChanges&) = delete;
};

}  // namespace vakohost
