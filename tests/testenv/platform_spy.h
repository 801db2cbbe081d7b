// A recorder that sits between the plug-in and the platform in tests: it
// interposes syslog, the file-index library and the program launch, records
// each call in order, and passes every call but syslog on to the real
// stand-in, so the effects stay real (the launch too, unless told not to).
#pragma once

#include <string>
#include <vector>

namespace spy {

struct LogCall {
  int priority;
  std::string text;  // fully expanded, "%m" included
};

struct LaunchCall {
  std::string path;
  int flags;
  std::vector<std::string> args;  // without the terminating null pointer
  int result;                     // what the real launch returned
};

// Forgets everything recorded so far.
void Reset();

// kPassOn (the default) hands each launch to the real libvakocore;
// kRecordOnly records it and reports it started (0) without starting
// anything, for callers that make many thousands of calls.
enum class LaunchMode { kPassOn, kRecordOnly };
void SetLaunchMode(LaunchMode mode);

// The calls in the order they were made, one line each:
//   "lookup <fullPath>", "log", "store created", "store failed",
//   "status set <share> <status>", "status failed", "store released",
//   "launch".
std::vector<std::string> Sequence();
std::vector<LogCall> Logs();
std::vector<LaunchCall> Launches();

}  // namespace spy
