// The thread the plug-in's Handler runs on, as the service runs it: a worker
// thread of the host's own, with a stack of the host's choosing, that lives
// across events, so that the calling thread's errno carries from one call to
// the next. The host reads, parses and dispatches its events on it, so no
// event is handed from thread to thread; when the plug-in ends the thread,
// the host goes on on a new one.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <memory>
#include <string>

#include "event_handler/handler.h"

namespace vakohost {

// Starts worker threads, one at a time.
class HandlerThread {
 public:
  // As much as a thread of a service gets by default, and far more than
  // parsing a payload at the host's depth limit takes: the limit holds
  // whatever stack the host itself was given.
  static constexpr std::size_t kStackBytes = std::size_t{8} << 20;

  HandlerThread();
  ~HandlerThread();
  HandlerThread(const HandlerThread&) = delete;
  HandlerThread& operator=(const HandlerThread&) = delete;

  // Runs work(arg) on a new worker thread and waits for it: true when it
  // returned, false when the plug-in ended the thread first (pthread_exit,
  // cancellation). What work throws is thrown here, on the waiting thread.
  // Throws std::system_error when no thread can be started.
  bool Run(void (*work)(void*), void* arg);

 private:
  std::unique_ptr<char[]> signalStack_;
  std::size_t signalStackBytes_;
};

struct CallOutcome {
  bool threw = false;
  std::string thrown;  // when threw: "TYPE: WHAT", one line
};

// Calls handler(event, data) on the calling worker thread, with whatever it
// throws caught by type. The plug-in sees the errno and the cancellation
// state it left at its last call on this thread: the host's own work in
// between touches neither. A cancellation the plug-in asked for during the
// call ends the thread before this returns. After the call, the host's
// handling of signals is put back, and a child the plug-in forked that
// returned ends at once, silent.
CallOutcome CallHandler(HandlerFn handler, const std::string& event, const Json::Value& data);

}  // namespace vakohost
