// Checked, typed reading of members of JSON objects.
//
// Supported destination types: std::string, bool, int, unsigned int,
// long long, double, and (GetJsonValue only) Json::Value. Any other type is
// refused: isJsonType/asJsonType at compile time, GetJsonValue at link time.
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <string>

#include "common/export.h"

namespace vakotrovik {

// True when `value` can be read as T. long long takes JSON integers of either
// signedness and nothing else, whatever their size: an unsigned value above
// the long long range passes, and asJsonType<long long> then lets jsoncpp's
// Json::LogicError through. The other types ask Json::Value::isConvertibleTo.
template <typename T>
bool isJsonType(const Json::Value& value) = delete;

// `value` converted to T with the matching Json::Value::as* conversion.
template <typename T>
T asJsonType(const Json::Value& value) = delete;

template <>
VAKOTROVIK_EXPORT bool isJsonType<std::string>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT bool isJsonType<bool>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT bool isJsonType<int>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT bool isJsonType<unsigned int>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT bool isJsonType<long long>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT bool isJsonType<double>(const Json::Value& value);

template <>
VAKOTROVIK_EXPORT std::string asJsonType<std::string>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT bool asJsonType<bool>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT int asJsonType<int>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT unsigned int asJsonType<unsigned int>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT long long asJsonType<long long>(const Json::Value& value);
template <>
VAKOTROVIK_EXPORT double asJsonType<double>(const Json::Value& value);

// Reads the member `key` of the object `obj` into `out`.
//
// Throws Error(INVALID_PARAMETER) when `obj` is not an object (whatever
// `required` says), and, when `required`, when the member is missing or fails
// the type test. Otherwise an absent or ill-typed member returns silently.
// `out` is assigned only on success: after a throw or a silent return it
// holds what it held before. For Json::Value every member value is taken,
// copied by jsoncpp, whose copy (like its destructor) recurses once per
// level of the member's nesting. Nothing else here recurses: the reasons'
// data text is written with a stack on the heap (AppendData).
template <typename T>
VAKOTROVIK_EXPORT void GetJsonValue(T& out, const Json::Value& obj, const std::string& key,
                                    bool required);

template <>
VAKOTROVIK_EXPORT void GetJsonValue<Json::Value>(Json::Value& out, const Json::Value& obj,
                                                 const std::string& key, bool required);

extern template VAKOTROVIK_EXPORT void GetJsonValue<std::string>(std::string&, const Json::Value&,
                                                                 const std::string&, bool);
extern template VAKOTROVIK_EXPORT void GetJsonValue<bool>(bool&, const Json::Value&,
                                                          const std::string&, bool);
extern template VAKOTROVIK_EXPORT void GetJsonValue<int>(int&, const Json::Value&,
                                                         const std::string&, bool);
extern template VAKOTROVIK_EXPORT void GetJsonValue<unsigned int>(unsigned int&, const Json::Value&,
                                                                  const std::string&, bool);
extern template VAKOTROVIK_EXPORT void GetJsonValue<long long>(long long&, const Json::Value&,
                                                               const std::string&, bool);
extern template VAKOTROVIK_EXPORT void GetJsonValue<double>(double&, const Json::Value&,
                                                            const std::string&, bool);

// ", data=" followed by `obj` as compact one-line JSON text, without its
// comments and with its strings' bytes as they are: the tail of every reason
// the readers give, so a reason stays one log line and reads back to `obj`.
// Comments would end the text early ("//" runs to the end of the line), and
// \u escapes would replace bytes that are not UTF-8: paths and share names are
// byte strings. Control characters are still escaped, so it stays one line.
// The text is jsoncpp's StreamWriterBuilder's with indentation "",
// commentStyle "None" and emitUTF8 true, written without recursion: a payload
// nested however deep costs heap, not the caller's stack. A failed allocation
// passes as std::bad_alloc, never as a shortened text.
// Defined in the library, which keeps the one copy (its callers are cold
// throw sites), and whose own calls of it then bind inside it.
VAKOTROVIK_EXPORT std::string AppendData(const Json::Value& obj);

}  // namespace vakotrovik
