// Dispatch of events to Handler and the report line of each outcome.
#include "dispatcher.h"

#include <cstdio>
#include <cstring>

#include "escape.h"
#include "handler_thread.h"
#include "report.h"

namespace vakohost {
namespace {

// The member `name` of the object `object`, or null.
const Json::Value* Member(const Json::Value& object, const char* name) {
  // JsonCpp's find returns null for an absent key and adds nothing, but it needs an object (or
  // null) value, so DispatchLine checks isObject first.
  return object.find(name, name + std::strlen(name));
}

}  // namespace

Dispatcher::Dispatcher(HandlerFn handler, bool quiet) : quiet_(quiet), worker_(handler) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::Fail(const std::string& line) {
  // Nothing resets this, so one failed event or bad line decides AnyFailed for the whole run.
  failed_ = true;
  PrintLine(stderr, line);
}

bool Dispatcher::AnyFailed() const { return failed_; }

void Dispatcher::Dispatch(std::size_t number, const std::string& event, const Json::Value& data) {
  const std::string head =
      std::string(kProgram) + ": event " + std::to_string(number) + " " + Quoted(event);
  // The line is composed before the call because a plug-in that ends the process never returns
  // here. It carries its own newline, as ReportEndedProcess writes it unchanged, and the temporary
  // string lives until Call returns.
  const CallOutcome outcome =
      worker_.Call(event, data, head + " failed: the plug-in ended the process\n");
  switch (outcome.kind) {
    case CallOutcome::Kind::kThrew:
      Fail(head + " failed: " + outcome.thrown);
      return;
    case CallOutcome::Kind::kEndedThread:
      Fail(head + " failed: the plug-in ended the thread");
      return;
    case CallOutcome::Kind::kReturned:
      break;
  }
  if (!quiet_) {
    PrintLine(stdout, head + " ok");
  }
}

void Dispatcher::DispatchText(const std::string& event, const std::string& text) {
  Json::Value data;
  std::string error;
  if (!parser_.Parse(text, &data, &error)) {
    Fail(std::string(kProgram) + ": line 1: invalid JSON: " + error);
    return;
  }
  Dispatch(1, event, data);
}

void Dispatcher::DispatchLine(std::size_t number, const std::string& line) {
  // An empty line, or one holding only the \r of a CRLF ending, counts as blank and is no failure.
  if (line.find_first_not_of(" \t\r") == std::string::npos) {
    return;
  }
  const std::string head = std::string(kProgram) + ": line " + std::to_string(number) + ": ";
  Json::Value entry;
  std::string error;
  if (!parser_.Parse(line, &entry, &error)) {
    Fail(head + "invalid JSON: " + error);
    return;
  }
  if (!entry.isObject()) {
    Fail(head + "bad event line: not a JSON object");
    return;
  }
  const Json::Value* event = Member(entry, "event");
  if (event == nullptr || !event->isString()) {
    Fail(head + "bad event line: no string member \"event\"");
    return;
  }
  // A missing member and an explicit null differ: {"event":"a","data":null} gives a non-null
  // pointer to a null value and is dispatched.
  const Json::Value* data = Member(entry, "data");
  if (data == nullptr) {
    Fail(head + "bad event line: no member \"data\"");
    return;
  }
  Dispatch(number, event->asString(), *data);
}

}  // namespace vakohost
