// Dispatch of events to Handler and the report line of each outcome.
#include "dispatcher.h"

#include <cstdio>
#include <cstring>

#include "escape.h"
#include "handler_thread.h"
#include "platform_hint.h"
#include "report.h"

namespace vakohost {
namespace {

// The member `name` of the object `object`, or null.
const Json::Value* Member(const Json::Value& object, const char* name) {
  // Takes the name as a begin and end pointer and gives null when it is absent. jsoncpp's find
  // accepts only an object or null value, so DispatchLine tests isObject first.
  return object.find(name, name + std::strlen(name));
}

std::string LineHead(std::size_t number) {
  return std::string(kProgram) + ": line " + std::to_string(number) + ": ";
}

}  // namespace

Dispatcher::Dispatcher(HandlerFn handler, bool quiet, std::size_t memoryLimit)
    : handler_(handler), quiet_(quiet), parser_(memoryLimit) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::Fail(const std::string& line) {
  // Nothing here clears the flag again, so one failure settles AnyFailed for good.
  failed_ = true;
  PrintLine(stderr, line);
}

bool Dispatcher::AnyFailed() const { return failed_; }

std::string Dispatcher::Head() const {
  return std::string(kProgram) + ": event " + std::to_string(number_) + ' ' + Quoted(event_);
}

void Dispatcher::Dispatch(std::size_t number, const Json::Value& data) {
  number_ = number;
  // The armed call keeps a pointer to event_'s bytes, so event_ must be set before this and stay
  // unchanged until Disarm.
  endedProcess_.Arm(number_, event_);
  const CallOutcome outcome = CallHandler(handler_, event_, data);
  endedProcess_.Disarm();
  if (outcome.threw) {
    Fail(Head() + " failed: " + outcome.thrown + PlatformHint(outcome.thrown));
  } else if (!quiet_) {
    PrintLine(stdout, Head() + " ok");
  }
}

void Dispatcher::ReportEndedThread() {
  // The thread ended inside CallHandler, so Dispatch's own Disarm was not reached; number_ and
  // event_ still name that call for Head.
  endedProcess_.Disarm();
  Fail(Head() + " failed: the plug-in ended the thread");
}

void Dispatcher::FailParse(std::size_t line, const JsonParseError& error) {
  std::string where = std::to_string(error.placed ? line + error.at.line - 1 : line);
  if (error.placed) {
    where += ", column " + std::to_string(error.at.column);
  }
  Fail(std::string(kProgram) + ": line " + where +
       (error.tooHeavy ? ": too heavy: " : ": invalid JSON: ") + error.problem);
}

void Dispatcher::DispatchText(const std::string& event, const std::string& text) {
  Json::Value data;
  JsonParseError error;
  if (!parser_.Parse(text, &data, &error)) {
    FailParse(1, error);
    return;
  }
  event_ = event;
  Dispatch(1, data);
}

void Dispatcher::RefuseLongLine(std::size_t number, std::size_t limit) {
  Fail(LineHead(number) + "longer than the limit of " + std::to_string(limit) + " bytes");
}

void Dispatcher::DispatchLine(std::size_t number, const std::string& line) {
  // Most lines begin with their value, which settles it at once.
  const char first = line.empty() ? ' ' : line[0];
  // An empty line counts as a space, so it enters the scan, which finds nothing and skips it.
  if ((first == ' ' || first == '\t' || first == '\r') &&
      line.find_first_not_of(" \t\r") == std::string::npos) {
    return;
  }
  JsonParseError error;
  if (!parser_.Parse(line, &entry_, &error)) {
    FailParse(number, error);
    return;
  }
  const Json::Value& entry = entry_;
  if (!entry.isObject()) {
    Fail(LineHead(number) + "bad event line: not a JSON object");
    return;
  }
  const Json::Value* event = Member(entry, "event");
  if (event == nullptr || !event->isString()) {
    Fail(LineHead(number) + "bad event line: no string member \"event\"");
    return;
  }
  // This points into entry_, which must not be parsed into again until Dispatch returns. A member
  // holding JSON null is still found and dispatched.
  const Json::Value* data = Member(entry, "data");
  if (data == nullptr) {
    Fail(LineHead(number) + "bad event line: no member \"data\"");
    return;
  }
  const char* begin = nullptr;
  const char* end = nullptr;
  // The begin and end pointers keep NUL bytes inside the name, which a C string would cut short.
  event->getString(&begin, &end);
  event_.assign(begin, end);
  Dispatch(number, *data);
}

}  // namespace vakohost
