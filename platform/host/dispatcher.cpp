// Dispatch of events to Handler, catching by type what it throws as the
// service does, and the report line of each outcome.
#include "dispatcher.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "common/error.h"
#include "escape.h"
#include "exception_type.h"
#include "report.h"

namespace fihost {
namespace {

// The member `name` of the object `object`, or null.
const Json::Value* Member(const Json::Value& object, const char* name) {
  // The find of jsoncpp takes the key as a begin and an end pointer, so the length is measured
  // here. It accepts an object or null and throws on other types, which is why DispatchLine tests
  // isObject() first.
  return object.find(name, name + std::strlen(name));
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
  const std::string head =
      std::string(kProgram) + ": event " + std::to_string(number) + " " + Quoted(event);
  try {
    handler_(event, data);
  } catch (const vakotrovik::Error& e) {
    // The qualified call skips virtual dispatch and yields the text held by the runtime_error
    // base, while the plain e.what() gives the reason. This clause has to stand before the one for
    // std::exception, which would otherwise take the Error too.
    Fail(head + " failed: vakotrovik::Error code=" +
         std::to_string(static_cast<std::int32_t>(e.GetCode())) + ": " +
         OneLine(e.std::runtime_error::what()) + " (reason: " + OneLine(e.what()) + ")");
    return;
  } catch (const std::exception& e) {
    std::string type = CurrentExceptionType();
    if (type.empty()) {
      type = "std::exception";
    }
    Fail(head + " failed: " + OneLine(type) + ": " + OneLine(e.what()));
    return;
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds with this; it must go on unwinding.
    throw;
  } catch (...) {
    const std::string type = CurrentExceptionType();
    Fail(head + " failed: unknown exception" +
         (type.empty() ? std::string() : " (type " + OneLine(type) + ")"));
    return;
  }
  // Reached when the handler returned normally, since the clauses above either return or rethrow.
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
  // A carriage return counts as blank, so an empty line of a CRLF file is skipped and not reported
  // as invalid JSON.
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
  // A "data" member that holds null is a payload as well: find then returns a pointer to the null
  // value, and a null pointer when the member is absent.
  const Json::Value* data = Member(entry, "data");
  if (data == nullptr) {
    Fail(head + "bad event line: no member \"data\"");
    return;
  }
  // data points into entry, which lives until the handler has returned.
  Dispatch(number, event->asString(), *data);
}

}  // namespace fihost
