// The measured scenarios; see scenarios.h.
#include "scenarios.h"

#include <cstdlib>
#include <stdexcept>

#include "common/json_value.h"
#include "fileindex/share_path.h"

namespace vakobench {
namespace {

constexpr char kFullPath[] = "/volume1/music/albums/a.flac";
// An array rather than a pointer, so that sizeof in HandlerFloor yields the length at compile
// time.
constexpr char kPathKey[] = "path";
constexpr char kIndexCrashedEvent[] = "index_crashed";

// jsoncpp's own type test and conversion for T, as a caller writes them by
// hand. long long takes exactly the stored integer types, as the library's
// reader does, so both sides accept the same values.
template <typename T>
struct Direct;

// jsoncpp counts numbers, booleans and null as convertible to a string, so this test accepts more
// than stored strings.
template <>
struct Direct<std::string> {
  static bool Is(const Json::Value& v) { return v.isConvertibleTo(Json::stringValue); }
  static std::string As(const Json::Value& v) { return v.asString(); }
};
template <>
struct Direct<bool> {
  static bool Is(const Json::Value& v) { return v.isConvertibleTo(Json::booleanValue); }
  static bool As(const Json::Value& v) { return v.asBool(); }
};
// The test also checks the range, so a number too large for int is refused here instead of making
// asInt throw.
template <>
struct Direct<int> {
  static bool Is(const Json::Value& v) { return v.isConvertibleTo(Json::intValue); }
  static int As(const Json::Value& v) { return v.asInt(); }
};
template <>
struct Direct<unsigned int> {
  static bool Is(const Json::Value& v) { return v.isConvertibleTo(Json::uintValue); }
  static unsigned int As(const Json::Value& v) { return v.asUInt(); }
};
template <>
struct Direct<long long> {
  static bool Is(const Json::Value& v) {
    const Json::ValueType type = v.type();
    return type == Json::intValue || type == Json::uintValue;
  }
  static long long As(const Json::Value& v) { return v.asInt64(); }
};
template <>
struct Direct<double> {
  static bool Is(const Json::Value& v) { return v.isConvertibleTo(Json::realValue); }
  static double As(const Json::Value& v) { return v.asDouble(); }
};

// The member each type reads, and its value.
template <typename T>
struct Member;
template <>
struct Member<std::string> {
  static constexpr const char* kKey = "path";
  static std::string Value() { return kFullPath; }
};
template <>
struct Member<bool> {
  static constexpr const char* kKey = "hidden";
  static bool Value() { return true; }
};
template <>
struct Member<int> {
  static constexpr const char* kKey = "priority";
  static int Value() { return -3; }
};
template <>
struct Member<unsigned int> {
  static constexpr const char* kKey = "mode";
  static unsigned int Value() { return 0644U; }
};
// 5 * 2^30, which does not fit 32 bits, so a reader that narrowed the value would fail the check.
template <>
struct Member<long long> {
  static constexpr const char* kKey = "size";
  static long long Value() { return 5368709120LL; }
};
// Exact in binary, so VerifyReader can compare with == and needs no tolerance.
template <>
struct Member<double> {
  static constexpr const char* kKey = "progress";
  static double Value() { return 0.75; }
};

// Every key read above sorts between "device" and "uid", so each read member
// sits in the middle of nine.
Json::Value RecordWith(const char* key, const Json::Value& value) {
  Json::Value record(Json::objectValue);
  record["atime"] = Json::Int64(1700000000);
  record["block"] = 4096;
  record["ctime"] = Json::Int64(1700000123);
  record["device"] = "md2";
  record[key] = value;
  record["uid"] = 1026;
  record["user"] = "admin";
  record["volume"] = 1;
  record["xattr"] = false;
  return record;
}

template <typename T>
Json::Value ToJson(const T& value) {
  return Json::Value(value);
}
// jsoncpp's constructors are by its own integer types.
template <>
Json::Value ToJson<long long>(const long long& value) {
  // Json::Int64 may be long where T is long long. Without the cast no constructor would match
  // exactly, and the call would be ambiguous among the integer ones.
  return Json::Value(static_cast<Json::Int64>(value));
}

[[noreturn]] void Disagree(const std::string& scenario, const std::string& side) {
  throw std::runtime_error("scenario " + scenario + ": the " + side +
                           " side does not read the expected value");
}

// `out` goes back to T{} between sides, so a side that writes nothing cannot pass on the value its
// predecessor left. The candidate can rely on the T{} that MakeReaderCase puts there.
template <typename T>
void VerifyReader(const char* scenario) {
  ReaderCase<T> c = MakeReaderCase<T>();
  vakotrovik::GetJsonValue<T>(c.out, c.object, c.key, true);
  if (!(c.out == c.expected)) Disagree(scenario, "candidate");
  c.out = T{};
  ReadFloor<T>(c.out, c.object, c.key);
  if (!(c.out == c.expected)) Disagree(scenario, "floor");
  c.out = T{};
  ReadThreeLookups<T>(c.out, c.object, c.key);
  if (!(c.out == c.expected)) Disagree(scenario, "three-lookup");
}

}  // namespace

// The braces fill the members in declaration order (object, key, expected, out), so reordering
// ReaderCase means changing this line too.
template <typename T>
ReaderCase<T> MakeReaderCase() {
  return ReaderCase<T>{RecordWith(Member<T>::kKey, ToJson<T>(Member<T>::Value())), Member<T>::kKey,
                       Member<T>::Value(), T{}};
}

template <typename T>
__attribute__((noinline)) void ReadFloor(T& out, const Json::Value& object,
                                         const std::string& key) {
  // One search serves both the test and the read, since find returns a pointer into the object, or
  // null when the key is absent. In that case, or on a type mismatch, `out` keeps its old value.
  const Json::Value* member = object.find(key.data(), key.data() + key.size());
  if (member != nullptr && Direct<T>::Is(*member)) {
    out = Direct<T>::As(*member);
  }
}

template <typename T>
__attribute__((noinline)) void ReadThreeLookups(T& out, const Json::Value& object,
                                                const std::string& key) {
  // The searches depend on the data: one when the key is absent, two when the type does not fit,
  // three when the value is read. Indexing a const object does not insert a missing key.
  if (object.isMember(key) && Direct<T>::Is(object[key])) {
    out = Direct<T>::As(object[key]);
  }
}

// T names a type in these declarations; parentheses would break them.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VAKO_BENCH_INSTANTIATE(T)                                         \
  template ReaderCase<T> MakeReaderCase<T>();                             \
  template void ReadFloor<T>(T&, const Json::Value&, const std::string&); \
  template void ReadThreeLookups<T>(T&, const Json::Value&, const std::string&);
// These definitions satisfy the header's extern templates. Another type needs an entry in the list
// macro, a Direct and a Member specialisation, and a call in VerifyScenarios, which names its
// types one by one.
VAKO_BENCH_FOR_EACH_TYPE(VAKO_BENCH_INSTANTIATE)
#undef VAKO_BENCH_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

HandlerCase MakeHandlerCase() {
  HandlerCase c{"index_rebuilt", Json::Value(Json::objectValue)};
  c.data["elapsed"] = 12.5;
  c.data["files"] = 1832;
  c.data["path"] = kFullPath;
  c.data["reason"] = "schedule";
  c.data["volume"] = 1;
  return c;
}

// False has two meanings: "path" is absent or not convertible to a string, or the event is another
// one. The share lookup's outputs are dropped, as it is there for its cost and the result rests on
// the event name.
__attribute__((noinline)) bool HandlerFloor(const std::string& event, const Json::Value& data) {
  // The end pointer leaves out the terminating zero: sizeof is 5, so the key spans 4 characters.
  const Json::Value* member = data.find(kPathKey, kPathKey + sizeof(kPathKey) - 1);
  if (member == nullptr || !member->isConvertibleTo(Json::stringValue)) {
    return false;
  }
  const std::string fullPath = member->asString();
  std::string shareName;
  std::string sharePath;
  vakotrovik::fileindex::GetShareNamePathByFullPath(shareName, sharePath, fullPath);
  return event == kIndexCrashedEvent;
}

// An empty variable counts as unset, so clearing it brings back the path compiled in.
std::string PluginPath() {
  const char* path = std::getenv("VAKO_BENCH_PLUGIN");
  if (path != nullptr && *path != '\0') {
    return path;
  }
  return VAKO_BENCH_PLUGIN_PATH;
}

// The readers go first and the plug-in last, so a reader that disagrees is reported before
// `handler` is called. `handler` must be non-null, and its plug-in must still be loaded.
void VerifyScenarios(HandlerFn handler) {
  VerifyReader<std::string>("string");
  VerifyReader<bool>("bool");
  VerifyReader<int>("int");
  VerifyReader<unsigned int>("uint");
  VerifyReader<long long>("int64");
  VerifyReader<double>("double");
  const HandlerCase c = MakeHandlerCase();
  if (HandlerFloor(c.event, c.data)) {
    throw std::runtime_error("scenario handler: the event must not be index_crashed");
  }
  // Throws for a payload Handler refuses, which would make the figure moot.
  handler(c.event, c.data);
}

}  // namespace vakobench
