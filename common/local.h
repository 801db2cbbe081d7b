// What the library's own files call in one another (private, not installed).
// A call to an exported function defined in another source file of the
// library goes through the PLT, and binds to the first definition in the
// process: a service, or a library loaded before us, that carries its own
// copy of the support layer would take our calls. These are hidden, so the
// linker binds them inside the library; each export forwards to its twin here.
// Error's throws have their own (common/throw_error.h).
#pragma once

#include <json/value.h>

#include <string>
#include <type_traits>

namespace vakotrovik {
namespace local {

// isJsonType<T>, as the library calls it (common/json_value.h says what it tests).
template <typename T>
inline bool isJsonType(const Json::Value& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.isConvertibleTo(Json::stringValue);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value.isConvertibleTo(Json::booleanValue);
  } else if constexpr (std::is_same_v<T, int>) {
    return value.isConvertibleTo(Json::intValue);
  } else if constexpr (std::is_same_v<T, unsigned int>) {
    return value.isConvertibleTo(Json::uintValue);
  } else if constexpr (std::is_same_v<T, long long>) {
    // Only the stored type counts, not the range: a real number is refused
    // even when whole, any integer is taken.
    const Json::ValueType type = value.type();
    return type == Json::intValue || type == Json::uintValue;
  } else {
    static_assert(std::is_same_v<T, double>, "not a supported type");
    return value.isConvertibleTo(Json::realValue);
  }
}

// asJsonType<T>, as the library calls it.
template <typename T>
inline T asJsonType(const Json::Value& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.asString();
  } else if constexpr (std::is_same_v<T, bool>) {
    return value.asBool();
  } else if constexpr (std::is_same_v<T, int>) {
    return value.asInt();
  } else if constexpr (std::is_same_v<T, unsigned int>) {
    return value.asUInt();
  } else if constexpr (std::is_same_v<T, long long>) {
    return value.asInt64();
  } else {
    static_assert(std::is_same_v<T, double>, "not a supported type");
    return value.asDouble();
  }
}

// GetJsonValue<T>, as the library calls it; defined, for the same types, in
// json_value.cpp.
template <typename T>
__attribute__((visibility("hidden"))) void GetJsonValue(T& out, const Json::Value& obj,
                                                        const std::string& key, bool required);

}  // namespace local
}  // namespace vakotrovik
