// Calling Handler on its own thread; see handler_call.h.
#include "handler_call.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "common/error.h"
#include "escape.h"
#include "exception_type.h"
#include "exit_status.h"

namespace fihost {
namespace {

struct Call {
  HandlerFn handler;
  const std::string* event;
  const Json::Value* data;
  CallOutcome outcome;
  bool returned = false;
};

// The line for a plug-in that ends the process, while a call runs.
std::atomic<const std::string*> endedProcessLine{nullptr};

// Registered after the plug-in is loaded, so that it runs before the
// plug-in's own exit handlers and destructors: whatever those do, the
// report is out. Descriptor 2 directly: stdio may be in any state here.
void ReportEndedProcess() {
  const std::string* line = endedProcessLine.load();
  if (line == nullptr) {
    return;
  }
  static_cast<void>(!write(STDERR_FILENO, line->data(), line->size()));
  _exit(kExitHostFailed);
}

std::string Thrown() {
  try {
    throw;
  } catch (const vakotrovik::Error& e) {
    return "vakotrovik::Error code=" + std::to_string(static_cast<std::int32_t>(e.GetCode())) +
           ": " + OneLine(e.std::runtime_error::what()) + " (reason: " + OneLine(e.what()) + ")";
  } catch (const std::exception& e) {
    std::string type = CurrentExceptionType();
    if (type.empty()) {
      type = "std::exception";
    }
    return OneLine(type) + ": " + OneLine(e.what());
  } catch (...) {
    const std::string type = CurrentExceptionType();
    return "unknown exception" + (type.empty() ? std::string() : " (type " + OneLine(type) + ")");
  }
}

// The thread's body. A plug-in that calls pthread_exit (or is cancelled)
// unwinds through here without returning, and `returned` stays false.
void* RunCall(void* argument) {
  Call* call = static_cast<Call*>(argument);
  try {
    call->handler(*call->event, *call->data);
  } catch (abi::__forced_unwind&) {
    // The thread is ending; it must go on unwinding.
    throw;
  } catch (...) {
    call->outcome.kind = CallOutcome::Kind::kThrew;
    call->outcome.thrown = Thrown();
  }
  call->returned = true;
  return nullptr;
}

}  // namespace

CallOutcome CallHandler(HandlerFn handler, const std::string& event, const Json::Value& data,
                        const std::string& endedProcessLineText) {
  static const bool registered = std::atexit(ReportEndedProcess) == 0;
  if (!registered) {
    throw std::system_error(ENOMEM, std::generic_category(), "cannot register an exit handler");
  }
  Call call{handler, &event, &data, CallOutcome(), false};
  pthread_t thread;
  endedProcessLine.store(&endedProcessLineText);
  const int error = pthread_create(&thread, nullptr, RunCall, &call);
  if (error == 0) {
    pthread_join(thread, nullptr);
  }
  endedProcessLine.store(nullptr);
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot start the plug-in's thread");
  }
  if (!call.returned) {
    call.outcome.kind = CallOutcome::Kind::kEndedThread;
  }
  return call.outcome;
}

}  // namespace fihost
