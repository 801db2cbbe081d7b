// Type tests, conversions, the checked member reader and the data text of
// its reasons. Each export forwards to its hidden twin (common/local.h).
#include "common/json_value.h"

#include "common/detail/json_text.h"
#include "common/error.h"
#include "common/local.h"
#include "common/throw_error.h"

namespace vakotrovik {

template <>
bool isJsonType<std::string>(const Json::Value& value) {
  return local::isJsonType<std::string>(value);
}
template <>
bool isJsonType<bool>(const Json::Value& value) {
  return local::isJsonType<bool>(value);
}
template <>
bool isJsonType<int>(const Json::Value& value) {
  return local::isJsonType<int>(value);
}
template <>
bool isJsonType<unsigned int>(const Json::Value& value) {
  return local::isJsonType<unsigned int>(value);
}
template <>
bool isJsonType<long long>(const Json::Value& value) {
  return local::isJsonType<long long>(value);
}
template <>
bool isJsonType<double>(const Json::Value& value) {
  return local::isJsonType<double>(value);
}

template <>
std::string asJsonType<std::string>(const Json::Value& value) {
  return local::asJsonType<std::string>(value);
}
template <>
bool asJsonType<bool>(const Json::Value& value) {
  return local::asJsonType<bool>(value);
}
template <>
int asJsonType<int>(const Json::Value& value) {
  return local::asJsonType<int>(value);
}
template <>
unsigned int asJsonType<unsigned int>(const Json::Value& value) {
  return local::asJsonType<unsigned int>(value);
}
template <>
long long asJsonType<long long>(const Json::Value& value) {
  return local::asJsonType<long long>(value);
}
template <>
double asJsonType<double>(const Json::Value& value) {
  return local::asJsonType<double>(value);
}

namespace {

// The throw sites of the readers: the reason is complete before the throw.
// They are cold and out of line, and build every string themselves, so the
// reading path keeps no string temporaries: it stays small, inlined and free
// of a stack-protector frame.
[[noreturn]] __attribute__((noinline, cold)) void ThrowInvalid(const char* what,
                                                               const Json::Value& obj) {
  local::ThrowError(Error::INVALID_PARAMETER, what + AppendData(obj));
}

[[noreturn]] __attribute__((noinline, cold)) void ThrowMissing(const std::string& key,
                                                               const Json::Value& obj) {
  std::string reason = "Missing property: ";
  reason += key;
  reason += AppendData(obj);
  local::ThrowError(Error::INVALID_PARAMETER, reason);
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

std::string AppendData(const Json::Value& obj) {
  std::string text = ", data=";
  detail::AppendJsonText(text, obj);
  return text;
}

namespace local {

// The one body of each reader. The export jumps to it, so that the library's
// own calls and a caller's run the same code.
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

}  // namespace local

template <typename T>
void GetJsonValue(T& out, const Json::Value& obj, const std::string& key, bool required) {
  local::GetJsonValue(out, obj, key, required);
}

template <>
void GetJsonValue<Json::Value>(Json::Value& out, const Json::Value& obj, const std::string& key,
                               bool required) {
  local::GetJsonValue(out, obj, key, required);
}

template void GetJsonValue<std::string>(std::string&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<bool>(bool&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<int>(int&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<unsigned int>(unsigned int&, const Json::Value&, const std::string&,
                                         bool);
template void GetJsonValue<long long>(long long&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<double>(double&, const Json::Value&, const std::string&, bool);

}  // namespace vakotrovik
