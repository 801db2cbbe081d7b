// Type tests, conversions and the checked member reader.
#include "common/json_value.h"

#include "common/error.h"

namespace vakotrovik {

template <>
bool isJsonType<std::string>(const Json::Value& value) {
  return value.isConvertibleTo(Json::stringValue);
}
template <>
bool isJsonType<bool>(const Json::Value& value) {
  return value.isConvertibleTo(Json::booleanValue);
}
template <>
bool isJsonType<int>(const Json::Value& value) {
  return value.isConvertibleTo(Json::intValue);
}
template <>
bool isJsonType<unsigned int>(const Json::Value& value) {
  return value.isConvertibleTo(Json::uintValue);
}
// Only the stored type counts, not the range: a real number is refused even
// when whole, any integer is taken.
template <>
bool isJsonType<long long>(const Json::Value& value) {
  const Json::ValueType type = value.type();
  return type == Json::intValue || type == Json::uintValue;
}
template <>
bool isJsonType<double>(const Json::Value& value) {
  return value.isConvertibleTo(Json::realValue);
}

template <>
std::string asJsonType<std::string>(const Json::Value& value) {
  return value.asString();
}
template <>
bool asJsonType<bool>(const Json::Value& value) {
  return value.asBool();
}
template <>
int asJsonType<int>(const Json::Value& value) {
  return value.asInt();
}
template <>
unsigned int asJsonType<unsigned int>(const Json::Value& value) {
  return value.asUInt();
}
template <>
long long asJsonType<long long>(const Json::Value& value) {
  return value.asInt64();
}
template <>
double asJsonType<double>(const Json::Value& value) {
  return value.asDouble();
}

namespace {

// The throw sites of the readers: the reason is complete before the throw.
// They are cold and out of line, and build every string themselves, so the
// reading path keeps no string temporaries: it stays small, inlined and free
// of a stack-protector frame.
[[noreturn]] __attribute__((noinline, cold)) void ThrowInvalid(const char* what,
                                                               const Json::Value& obj) {
  throw Error(Error::INVALID_PARAMETER, what + AppendData(obj));
}

[[noreturn]] __attribute__((noinline, cold)) void ThrowMissing(const std::string& key,
                                                               const Json::Value& obj) {
  std::string reason = "Missing property: ";
  reason += key;
  reason += AppendData(obj);
  throw Error(Error::INVALID_PARAMETER, reason);
}

// Steps shared by every reader: the object test, then the member, found with
// one lookup. Returns null when an optional member is absent.
inline __attribute__((always_inline)) const Json::Value* FindMember(const Json::Value& obj,
                                                                    const std::string& key,
                                                                    bool required) {
  if (!obj.isObject()) {
    ThrowInvalid("Not an object", obj);
  }
  const Json::Value* member = obj.find(key.data(), key.data() + key.size());
  if (member == nullptr && required) {
    ThrowMissing(key, obj);
  }
  return member;
}

}  // namespace

template <typename T>
void GetJsonValue(T& out, const Json::Value& obj, const std::string& key, bool required) {
  const Json::Value* member = FindMember(obj, key, required);
  if (member == nullptr) {
    return;
  }
  if (!isJsonType<T>(*member)) {
    if (required) {
      // The same words for every type: callers match on them.
      ThrowInvalid("Not a string", obj);
    }
    return;
  }
  out = asJsonType<T>(*member);
}

template <>
void GetJsonValue<Json::Value>(Json::Value& out, const Json::Value& obj, const std::string& key,
                               bool required) {
  const Json::Value* member = FindMember(obj, key, required);
  if (member != nullptr) {
    out = *member;
  }
}

template void GetJsonValue<std::string>(std::string&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<bool>(bool&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<int>(int&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<unsigned int>(unsigned int&, const Json::Value&, const std::string&,
                                         bool);
template void GetJsonValue<long long>(long long&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<double>(double&, const Json::Value&, const std::string&, bool);

}  // namespace vakotrovik
