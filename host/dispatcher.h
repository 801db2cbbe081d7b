// Dispatching events to the plug-in's Handler and reporting each outcome.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

#include "event_handler/handler.h"
#include "handler_thread.h"
#include "json_parser.h"

namespace vakohost {

// Calls Handler per event and keeps the tally.
class Dispatcher {
 public:
  Dispatcher(HandlerFn handler, bool quiet);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Dispatches one event of line `number` and reports how it went.
  void Dispatch(std::size_t number, const std::string& event, const Json::Value& data);
  // Parses `text` as the payload of the single event `event` and dispatches it.
  void DispatchText(const std::string& event, const std::string& text);
  // Parses and dispatches one line of an event stream; blank lines are skipped.
  void DispatchLine(std::size_t number, const std::string& line);
  bool AnyFailed() const;

 private:
  void Fail(const std::string& line);

  bool quiet_;
  bool failed_ = false;
  JsonParser parser_;
  HandlerThread worker_;
};

}  // namespace vakohost
