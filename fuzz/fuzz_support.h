// What every fuzz target shares: the failure report of a broken invariant,
// bounded JSON parsing, and the check of the "..., data=<json>" tail that the
// readers put on every reason.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace fuzz {

// Deep enough for every shape the code treats differently, shallow enough
// that jsoncpp's recursive copy, compare and destroy stay far from the stack
// limit under the sanitizers.
constexpr int kJsonStackLimit = 64;

// Reports a broken invariant and aborts, so libFuzzer (or the replay main)
// records the input as a crash. The message says what was expected.
[[noreturn]] inline void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "\n%s: INVARIANT VIOLATED: %s\n", target, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The two readers below, built once. Function-local statics are destroyed
// in the reverse order of their construction, interleaved with atexit
// handlers: code that parses from an atexit handler calls Readers() before
// registering it.
struct JsonReaders {
  std::unique_ptr<Json::CharReader> lenient;
  std::unique_ptr<Json::CharReader> plain;
};

inline const JsonReaders& Readers() {
  static const JsonReaders readers = [] {
    JsonReaders r;
    Json::CharReaderBuilder lenient;
    lenient["stackLimit"] = kJsonStackLimit;
    r.lenient.reset(lenient.newCharReader());
    Json::CharReaderBuilder plain;
    plain["stackLimit"] = kJsonStackLimit + 1;
    plain["allowComments"] = false;
    plain["failIfExtra"] = true;
    plain["rejectDupKeys"] = true;
    r.plain.reset(plain.newCharReader());
    return r;
  }();
  return readers;
}

namespace detail {
inline bool Parse(Json::CharReader& reader, const std::string& text, Json::Value& out) {
  std::string errors;
  try {
    return reader.parse(text.data(), text.data() + text.size(), &out, &errors);
  } catch (const Json::Exception&) {
    return false;
  }
}
}  // namespace detail

// Parses `text` with jsoncpp's default reader settings (comments collected,
// text after the root ignored) and the stack limit above, as a caller of the
// library would. False for anything jsoncpp refuses, including the depth
// error it throws instead of reporting.
inline bool ParseJson(const std::string& text, Json::Value& out) {
  return detail::Parse(*Readers().lenient, text, out);
}

// Parses `text` as plain JSON: no comments, nothing after the root, no
// duplicate names; any root type. Used on what the code under test wrote.
inline bool ParsePlainJson(const std::string& text, Json::Value& out) {
  return detail::Parse(*Readers().plain, text, out);
}

// True for the values that read as text (isJsonType<std::string>): null,
// numbers, booleans and strings; arrays and objects do not.
inline bool IsTextLike(const Json::Value& v) {
  switch (v.type()) {
    case Json::nullValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::stringValue:
    case Json::booleanValue:
      return true;
    default:
      return false;
  }
}

// The member `name` of the object `obj`, found by comparing whole names
// (NUL bytes included) one by one, not through jsoncpp's lookup; null when
// absent.
inline const Json::Value* FindMember(const Json::Value& obj, const std::string& name) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.name() == name) {
      return &*it;
    }
  }
  return nullptr;
}

// `value` as one line of JSON for a failure message: its bytes as they are
// (control characters escaped), comments left out.
inline std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Only such text survives jsoncpp's writer when it
// writes \u escapes: it turns what it cannot decode into U+FFFD or another
// character. Named in failure messages as a likely cause.
inline bool IsUtf8(const std::string& bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t more = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      more = 1;
      cp = c & 0x1FU;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      cp = c & 0x0FU;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      cp = c & 0x07U;
      min = 0x10000;
    } else {
      return false;
    }
    if (n - i <= more) {
      return false;
    }
    for (std::size_t k = 1; k <= more; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (cc & 0x3FU);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

// True when every string and member name in `value` is well-formed UTF-8.
inline bool AllUtf8(const Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return IsUtf8(std::string(begin, end));
  }
  if (value.isObject()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!IsUtf8(it.name()) || !AllUtf8(*it)) {
        return false;
      }
    }
  } else if (value.isArray()) {
    for (const Json::Value& element : value) {
      if (!AllUtf8(element)) {
        return false;
      }
    }
  }
  return true;
}

// True when `value` or anything in it carries a comment (only the reader's
// comment collection puts them there). Named in failure messages as a likely
// cause: jsoncpp's writer writes comments back by default.
inline bool HasComments(const Json::Value& value) {
  if (value.hasComment(Json::commentBefore) || value.hasComment(Json::commentAfterOnSameLine) ||
      value.hasComment(Json::commentAfter)) {
    return true;
  }
  if (value.isObject() || value.isArray()) {
    for (const Json::Value& child : value) {
      if (HasComments(child)) {
        return true;
      }
    }
  }
  return false;
}

// Checks a reader's reason: exactly `head`, then ", data=", then one line of
// plain JSON text that parses back to a value equal to `data`. Fails through
// Fail.
inline void CheckReason(const char* target, const std::string& reason, const std::string& head,
                        const Json::Value& data) {
  const std::string tag = ", data=";
  if (reason.compare(0, head.size(), head) != 0 ||
      reason.compare(head.size(), tag.size(), tag) != 0) {
    Fail(target, "reason does not start with \"" + head + tag + "\": " + reason);
  }
  const std::string text = reason.substr(head.size() + tag.size());
  if (text.find('\n') != std::string::npos) {
    Fail(target, "the data text of the reason spans lines: " + reason);
  }
  Json::Value back;
  if (!ParsePlainJson(text, back) || back != data) {
    Fail(target, "the data text of the reason does not parse back to the payload: text=" + text +
                     " payload=" + CompactJson(data) +
                     (HasComments(data) ? " (the payload carries comments)" : "") +
                     (AllUtf8(data) ? "" : " (the payload holds text that is not UTF-8)"));
  }
}

}  // namespace fuzz
