// The measured scenarios: realistic payloads and, for each, the candidate
// (the library's own code) and its floor (the least hand-written code that
// gets the same result from jsoncpp and the share lookup).
//
// Sides are out of line in their own translation unit so the compiler cannot
// merge work across calls; the timed benchmarks and the counting program call
// exactly these.
#pragma once

#include <json/value.h>

#include <string>

#include "event_handler/handler.h"

namespace vakobench {

// One typed read: `object` holds nine members of mixed kinds, file-index
// record fields, with `key` in the middle of the key order.
template <typename T>
struct ReaderCase {
  Json::Value object;
  std::string key;
  T expected;  // what `key` holds; never T{}, so a read that did nothing shows
  T out;
};

// The case for T: std::string, bool, int, unsigned int, long long or double.
template <typename T>
ReaderCase<T> MakeReaderCase();

// The floor: one lookup, jsoncpp's type test, the conversion, into `out`.
template <typename T>
void ReadFloor(T& out, const Json::Value& object, const std::string& key);

// The naive reading, for information: isMember, then operator[] twice.
template <typename T>
void ReadThreeLookups(T& out, const Json::Value& object, const std::string& key);

// The Handler scenario: an event other than "index_crashed", so Handler does
// its reading and share lookup and then returns.
struct HandlerCase {
  std::string event;
  Json::Value data;
};

HandlerCase MakeHandlerCase();

// The floor of Handler on a non-crash event: find "path", test it, read it,
// look its share up, compare the event name. True for "index_crashed".
bool HandlerFloor(const std::string& event, const Json::Value& data);

// The plug-in to measure: $VAKO_BENCH_PLUGIN when set and not empty, else the
// one this build made.
std::string PluginPath();

// Runs every side once and checks they agree, so no figure compares against
// a side that silently does nothing. Throws std::runtime_error naming the
// first disagreement.
void VerifyScenarios(HandlerFn handler);

#define VAKO_BENCH_FOR_EACH_TYPE(X) \
  X(std::string)                    \
  X(bool)                           \
  X(int)                            \
  X(unsigned int)                   \
  X(long long)                      \
  X(double)

// T names a type, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VAKO_BENCH_DECLARE(T)                                                    \
  extern template ReaderCase<T> MakeReaderCase<T>();                             \
  extern template void ReadFloor<T>(T&, const Json::Value&, const std::string&); \
  extern template void ReadThreeLookups<T>(T&, const Json::Value&, const std::string&);
// NOLINTEND(bugprone-macro-parentheses)
VAKO_BENCH_FOR_EACH_TYPE(VAKO_BENCH_DECLARE)
#undef VAKO_BENCH_DECLARE

}  // namespace vakobench
