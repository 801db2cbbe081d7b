// Dispatching events to the plug-in's Handler and reporting each outcome.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <string>

#include "ended_process.h"
#include "event_handler/handler.h"
#include "json_parser.h"

namespace vakohost {

// Calls Handler per event, on the calling thread (a HandlerThread's worker),
// and keeps the tally.
class Dispatcher {
 public:
  // A payload that would take more than `memoryLimit` bytes once parsed is
  // refused.
  Dispatcher(HandlerFn handler, bool quiet, std::size_t memoryLimit);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Parses `text` as the payload of the single event `event` and dispatches it.
  void DispatchText(const std::string& event, const std::string& text);
  // Parses and dispatches one line of an event stream; blank lines are skipped.
  void DispatchLine(std::size_t number, const std::string& line);
  // Reports line `number` of the stream, which was longer than `limit` bytes.
  void RefuseLongLine(std::size_t number, std::size_t limit);
  // Reports that the plug-in ended the thread during the last Dispatch,
  // which therefore never returned. Call it from the thread that waited.
  void ReportEndedThread();
  bool AnyFailed() const;

 private:
  // Dispatches event_ of line `number` and reports how it went.
  void Dispatch(std::size_t number, const Json::Value& data);
  // "fileindex-host: event N "NAME"" of the event dispatched last, built
  // only for a line that is printed.
  std::string Head() const;
  void Fail(const std::string& line);
  // The report of a text that failed to parse, on `line` of the stream.
  void FailParse(std::size_t line, const JsonParseError& error);

  HandlerFn handler_;
  bool quiet_;
  bool failed_ = false;
  JsonParser parser_;
  std::size_t number_ = 0;  // of the event dispatched last
  std::string event_;       // its name: the one storage reused for every event
  Json::Value entry_;       // its line, parsed: likewise
  EndedProcessLine endedProcess_;
};

}  // namespace vakohost
