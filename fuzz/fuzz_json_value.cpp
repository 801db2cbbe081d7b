// Fuzz target of the typed member reader GetJsonValue<T>, for all seven
// types, checked against an independent model of what it must do.
//
// Input: byte 0 = flags, then the key up to the first '\n', then JSON text.
//   bit 0      required
//   bits 1..3  type: 0 string, 1 bool, 2 int, 3 unsigned int, 4 long long,
//              5 double, 6 Json::Value, 7 all seven
//   bits 4..7  key: 0 the key line as written; k > 0 the name of member
//              (k - 1) mod size of the object, so present members (NUL bytes
//              and all) are reached as often as absent ones
// Invariants, for every call (`out` preset to a sentinel):
//  - the outcome is the model's: not an object -> Error "Not an object";
//    member missing -> Error "Missing property: <key>" when required, else a
//    silent return; type test failed -> Error "Not a string" when required,
//    else a silent return; otherwise out == the member converted to T;
//  - after a throw or a silent return `out` still holds the sentinel;
//  - an Error has code 120, what() is its reason, the composed text is
//    "VakoTrovik error, code=120, reason=[<reason>]", and the reason is the
//    head above, ", data=" and plain one-line JSON equal to the object;
//  - nothing else escapes: a Json::Exception from a conversion that passed
//    the type test is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "common/error.h"
#include "common/json_value.h"
#include "fuzz_support.h"

namespace {

constexpr char kTarget[] = "fuzz_json_value";

enum class Outcome { kNotObject, kMissing, kWrongType, kSilent, kRead };

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kNotObject:
      return "Error(Not an object)";
    case Outcome::kMissing:
      return "Error(Missing property)";
    case Outcome::kWrongType:
      return "Error(Not a string)";
    case Outcome::kSilent:
      return "silent return";
    case Outcome::kRead:
      return "read";
  }
  return "?";
}

bool IsNullNumberOrBool(const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
      return true;
    default:
      return false;
  }
}

// Whether `v` is a number within [lo, hi]; reals may be fractional, as the
// conversions truncate them.
bool NumberWithin(const Json::Value& v, double lo, double hi, Json::Int64 ilo, Json::UInt64 uhi) {
  switch (v.type()) {
    case Json::intValue:
      return v.asLargestInt() >= ilo &&
             (v.asLargestInt() < 0 || static_cast<Json::UInt64>(v.asLargestInt()) <= uhi);
    case Json::uintValue:
      return v.asLargestUInt() <= uhi;
    case Json::realValue:
      return v.asDouble() >= lo && v.asDouble() <= hi;
    default:
      return false;
  }
}

// The readers' type tests as a user of the header would state them.
template <typename T>
struct Model;

template <>
struct Model<std::string> {
  static constexpr const char* kName = "std::string";
  static std::string Sentinel() { return std::string("\x01sentinel\0!", 11); }
  // Numbers, booleans, null and strings read as text; arrays and objects not.
  static bool Accepts(const Json::Value& v) { return fuzz::IsTextLike(v); }
  static std::string Convert(const Json::Value& v) { return v.asString(); }
};
template <>
struct Model<bool> {
  static constexpr const char* kName = "bool";
  static bool Sentinel() { return true; }
  static bool Accepts(const Json::Value& v) { return IsNullNumberOrBool(v); }
  static bool Convert(const Json::Value& v) { return v.asBool(); }
};
template <>
struct Model<int> {
  static constexpr const char* kName = "int";
  static int Sentinel() { return 0x5eed1234; }
  static bool Accepts(const Json::Value& v) {
    return v.isNull() || v.isBool() ||
           NumberWithin(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                        std::numeric_limits<int>::min(),
                        static_cast<Json::UInt64>(std::numeric_limits<int>::max()));
  }
  static int Convert(const Json::Value& v) { return v.asInt(); }
};
template <>
struct Model<unsigned int> {
  static constexpr const char* kName = "unsigned int";
  static unsigned int Sentinel() { return 0xfeedbeefU; }
  static bool Accepts(const Json::Value& v) {
    return v.isNull() || v.isBool() ||
           NumberWithin(v, 0.0, std::numeric_limits<unsigned int>::max(), 0,
                        std::numeric_limits<unsigned int>::max());
  }
  static unsigned int Convert(const Json::Value& v) { return v.asUInt(); }
};
template <>
struct Model<long long> {
  static constexpr const char* kName = "long long";
  static long long Sentinel() { return -0x5eed5eed5eedLL; }
  // JSON integers of either signedness, nothing else (the header's words).
  static bool Accepts(const Json::Value& v) {
    return v.type() == Json::intValue || v.type() == Json::uintValue;
  }
  static long long Convert(const Json::Value& v) { return v.asInt64(); }
};
template <>
struct Model<double> {
  static constexpr const char* kName = "double";
  static double Sentinel() { return -12345.6875; }
  static bool Accepts(const Json::Value& v) { return IsNullNumberOrBool(v); }
  static double Convert(const Json::Value& v) { return v.asDouble(); }
};
template <>
struct Model<Json::Value> {
  static constexpr const char* kName = "Json::Value";
  static Json::Value Sentinel() { return Json::Value("\x01sentinel"); }
  static bool Accepts(const Json::Value&) { return true; }
  static Json::Value Convert(const Json::Value& v) { return v; }
};

std::string Describe(const char* type, const std::string& key, bool required,
                     const Json::Value& obj) {
  return std::string("GetJsonValue<") + type + ">(key=\"" + key +
         "\", required=" + (required ? "true" : "false") + ", obj=" + fuzz::CompactJson(obj) + ")";
}

template <typename T>
void CheckOne(const Json::Value& obj, const std::string& key, bool required) {
  using M = Model<T>;
  const T sentinel = M::Sentinel();

  Outcome expected = Outcome::kRead;
  const Json::Value* member = nullptr;
  std::string head;
  if (!obj.isObject()) {
    expected = Outcome::kNotObject;
    head = "Not an object";
  } else if ((member = fuzz::FindMember(obj, key)) == nullptr) {
    expected = required ? Outcome::kMissing : Outcome::kSilent;
    head = "Missing property: " + key;
  } else if (!M::Accepts(*member)) {
    expected = required ? Outcome::kWrongType : Outcome::kSilent;
    head = "Not a string";
  }
  const bool expectThrow = expected == Outcome::kNotObject || expected == Outcome::kMissing ||
                           expected == Outcome::kWrongType;

  T out = sentinel;
  try {
    vakotrovik::GetJsonValue<T>(out, obj, key, required);
  } catch (const vakotrovik::Error& e) {
    if (!expectThrow) {
      fuzz::Fail(kTarget, Describe(M::kName, key, required, obj) + ": expected " +
                              OutcomeName(expected) + ", threw Error: " + e.GetReason());
    }
    if (e.GetCode() != 120) {
      fuzz::Fail(kTarget, Describe(M::kName, key, required, obj) + ": Error code " +
                              std::to_string(e.GetCode()) + ", not 120");
    }
    // The head tells the three errors apart.
    fuzz::CheckReason(kTarget, e.GetReason(), head, obj);
    if (std::strcmp(e.what(), e.GetReason().c_str()) != 0) {
      fuzz::Fail(kTarget, "Error::what() is not the reason: " + std::string(e.what()));
    }
    const std::string composed = "VakoTrovik error, code=120, reason=[" + e.GetReason() + "]";
    if (std::strcmp(e.std::runtime_error::what(), composed.c_str()) != 0) {
      fuzz::Fail(kTarget, "composed text is \"" + std::string(e.std::runtime_error::what()) +
                              "\", expected \"" + composed + "\"");
    }
    if (!(out == sentinel)) {
      fuzz::Fail(kTarget, Describe(M::kName, key, required, obj) + ": `out` changed by a throw");
    }
    return;
  } catch (const Json::Exception& e) {
    // Documented: long long takes every JSON integer, and jsoncpp's asInt64
    // refuses an unsigned one above the long long range with its own error,
    // which passes unchanged.
    if (std::is_same<T, long long>::value && member != nullptr &&
        member->type() == Json::uintValue &&
        member->asLargestUInt() >
            static_cast<Json::UInt64>(std::numeric_limits<long long>::max())) {
      if (!(out == sentinel)) {
        fuzz::Fail(kTarget, Describe(M::kName, key, required, obj) + ": `out` changed by a throw");
      }
      return;
    }
    fuzz::Fail(
        kTarget,
        Describe(M::kName, key, required, obj) + ": jsoncpp threw " + typeid(e).name() + " (" +
            e.what() + "), expected " + OutcomeName(expected) +
            (expected == Outcome::kRead ? ": the type test passed but the conversion does not hold"
                                        : ""));
  } catch (const std::exception& e) {
    fuzz::Fail(kTarget, Describe(M::kName, key, required, obj) + ": unexpected " +
                            typeid(e).name() + ": " + e.what());
  }

  if (expectThrow) {
    fuzz::Fail(kTarget, Describe(M::kName, key, required, obj) + ": expected " +
                            OutcomeName(expected) + ", returned normally");
  }
  if (expected == Outcome::kSilent && !(out == sentinel)) {
    fuzz::Fail(kTarget,
               Describe(M::kName, key, required, obj) + ": `out` changed by a silent return");
  }
  if (expected == Outcome::kRead && !(out == M::Convert(*member))) {
    // A read that stores the sentinel's own value passes either way: the
    // caller cannot tell, and neither can we.
    fuzz::Fail(kTarget, Describe(M::kName, key, required, obj) +
                            ": `out` is not the member converted to the type");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const unsigned flags = data[0];
  const bool required = (flags & 1U) != 0;
  const unsigned type = (flags >> 1) & 7U;
  const unsigned keyMode = flags >> 4;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t newline = rest.find('\n');
  if (newline == std::string::npos) {
    return 0;
  }
  std::string key = rest.substr(0, newline);
  Json::Value obj;
  if (!fuzz::ParseJson(rest.substr(newline + 1), obj)) {
    return 0;
  }
  if (keyMode != 0 && obj.isObject() && !obj.empty()) {
    auto it = obj.begin();
    for (unsigned i = (keyMode - 1) % obj.size(); i > 0; --i) {
      ++it;
    }
    key = it.name();
  }

  if (type == 0 || type == 7) CheckOne<std::string>(obj, key, required);
  if (type == 1 || type == 7) CheckOne<bool>(obj, key, required);
  if (type == 2 || type == 7) CheckOne<int>(obj, key, required);
  if (type == 3 || type == 7) CheckOne<unsigned int>(obj, key, required);
  if (type == 4 || type == 7) CheckOne<long long>(obj, key, required);
  if (type == 5 || type == 7) CheckOne<double>(obj, key, required);
  if (type == 6 || type == 7) CheckOne<Json::Value>(obj, key, required);
  return 0;
}
