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
  return object.find(name, name + std::strlen(name));
}

std::string LineHead(std::size_t number) {
  return std::string(kProgram) + ": line " + std::to_string(number) + ": ";
}

}  // namespace

Dispatcher::Dispatcher(HandlerFn handler, bool quiet) : handler_(handler), quiet_(quiet) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::Fail(const std::string& line) {
  failed_ = true;
  PrintLine(stderr, line);
}

bool Dispatcher::AnyFailed() const { return failed_; }

void Dispatcher::Dispatch(std::size_t number, const std::string& event, const Json::Value& data) {
  head_.assign(kProgram);
  head_ += ": event ";
  head_ += std::to_string(number);
  head_ += ' ';
  head_ += Quoted(event);
  endedProcess_.Arm(head_);
  const CallOutcome outcome = CallHandler(handler_, event, data);
  endedProcess_.Disarm();
  if (outcome.threw) {
    Fail(head_ + " failed: " + outcome.thrown + PlatformHint(outcome.thrown));
  } else if (!quiet_) {
    PrintLine(stdout, head_ + " ok");
  }
}

void Dispatcher::ReportEndedThread() {
  endedProcess_.Disarm();
  Fail(head_ + " failed: the plug-in ended the thread");
}

void Dispatcher::FailParse(std::size_t line, const std::string& text, const JsonParseError& error) {
  std::string report = std::string(kProgram) + ": line ";
  if (error.offset == JsonParseError::kNoOffset) {
    report += std::to_string(line);
  } else {
    const TextPosition at = PositionOf(text, error.offset);
    report += std::to_string(line + at.line - 1) + ", column " + std::to_string(at.column);
  }
  Fail(report + ": invalid JSON: " + error.problem);
}

void Dispatcher::DispatchText(const std::string& event, const std::string& text) {
  Json::Value data;
  JsonParseError error;
  if (!parser_.Parse(text, &data, &error)) {
    FailParse(1, text, error);
    return;
  }
  Dispatch(1, event, data);
}

void Dispatcher::RefuseLongLine(std::size_t number, std::size_t limit) {
  Fail(LineHead(number) + "longer than the limit of " + std::to_string(limit) + " bytes");
}

void Dispatcher::DispatchLine(std::size_t number, const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) {
    return;
  }
  Json::Value entry;
  JsonParseError error;
  if (!parser_.Parse(line, &entry, &error)) {
    FailParse(number, line, error);
    return;
  }
  if (!entry.isObject()) {
    Fail(LineHead(number) + "bad event line: not a JSON object");
    return;
  }
  const Json::Value* event = Member(entry, "event");
  if (event == nullptr || !event->isString()) {
    Fail(LineHead(number) + "bad event line: no string member \"event\"");
    return;
  }
  const Json::Value* data = Member(entry, "data");
  if (data == nullptr) {
    Fail(LineHead(number) + "bad event line: no member \"data\"");
    return;
  }
  Dispatch(number, event->asString(), *data);
}

}  // namespace vakohost
