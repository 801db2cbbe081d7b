// Calls of the plug-in's Handler as the service makes them: on a worker
// thread of the service's, with whatever it throws caught by type, and told
// apart from a plug-in that ends the thread or the whole process instead of
// returning.
#pragma once

#include <json/value.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "event_handler/handler.h"

namespace vakohost {

struct CallOutcome {
  enum class Kind { kReturned, kThrew, kEndedThread };
  Kind kind = Kind::kReturned;
  std::string thrown;  // when kThrew: "TYPE: WHAT", one line
};

// One worker thread that makes the calls, one at a time; when the plug-in
// ends it, the next call starts a new one.
class HandlerThread {
 public:
  explicit HandlerThread(HandlerFn handler);
  // Stops the worker and waits for it.
  ~HandlerThread();
  HandlerThread(const HandlerThread&) = delete;
  HandlerThread& operator=(const HandlerThread&) = delete;

  // Calls handler(event, data) on the worker and waits for it. When the
  // plug-in ends the process during the call (exit), `endedProcessLine` is
  // written to standard error and the host exits with kExitHostFailed.
  // Throws std::system_error when no thread can be started.
  CallOutcome Call(const std::string& event, const Json::Value& data,
                   const std::string& endedProcessLine);

 private:
  struct Job;
  static void* Main(void* self);
  void Serve();
  void Stop();

  HandlerFn handler_;
  pthread_t thread_{};
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  Job* job_ = nullptr;  // the call waiting for the worker, or being made
  bool done_ = false;   // the worker finished job_
  bool ended_ = false;  // the worker thread is ending
  bool stopping_ = false;
};

}  // namespace vakohost
