// One call of the plug-in's Handler as the service makes it: on a thread of
// the service's, with whatever it throws caught by type, and told apart from
// a plug-in that ends the thread or the whole process instead of returning.
#pragma once

#include <json/value.h>

#include <string>

#include "event_handler/handler.h"

namespace fihost {

struct CallOutcome {
  enum class Kind { kReturned, kThrew, kEndedThread };
  Kind kind = Kind::kReturned;
  std::string thrown;  // when kThrew: "TYPE: WHAT", one line
};

// Calls handler(event, data) on a thread of its own and waits for it. When
// the plug-in ends the process during the call (exit), `endedProcessLine`
// is written to standard error and the host exits with kExitHostFailed.
// Throws std::system_error when no thread can be started.
CallOutcome CallHandler(HandlerFn handler, const std::string& event, const Json::Value& data,
                        const std::string& endedProcessLine);

}  // namespace fihost
