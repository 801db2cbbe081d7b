// Compact one-line JSON text of a Json::Value, written with an explicit stack
// so that the depth of the value costs heap memory, never call stack.
//
// Not part of the interface: AppendData (json_value.cpp) writes through it.
// It is hidden, so no module that includes it exports it.
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <charconv>
#include <string>
#include <system_error>
#include <vector>

namespace vakotrovik {
namespace detail {

// `begin`..`end` as a quoted JSON string: quote and backslash escaped, the
// control characters below 0x20 as \b \f \n \r \t or \u00xx, every other byte
// as it is (text that is not UTF-8 stays as it was).
__attribute__((visibility("hidden"))) inline void AppendJsonString(std::string& out,
                                                                   const char* begin,
                                                                   const char* end) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* plain = begin;
  for (const char* c = begin; c != end; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      continue;
    }
    out.append(plain, c);
    plain = c + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xFU]};
        out.append(escape, sizeof escape);
        break;
      }
    }
  }
  out.append(plain, end);
  out += '"';
}

template <typename Integer>
__attribute__((visibility("hidden"))) inline void AppendJsonInteger(std::string& out,
                                                                    Integer value) {
  char digits[24];  // 20 digits and a sign at most
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// Appends `root` to `out` as JSON text, byte for byte what jsoncpp's
// StreamWriterBuilder writes with indentation "", commentStyle "None" and
// emitUTF8 true (its other settings at their defaults): no spaces or line
// breaks, members in the value's own order, reals with 17 significant digits,
// the missing elements of a sparse array as null, comments left out.
//
// Allocation failures pass as std::bad_alloc; `out` then holds a prefix of
// the text, which the caller discards with the exception.
__attribute__((visibility("hidden"))) inline void AppendJsonText(std::string& out,
                                                                 const Json::Value& root) {
  // An array or object being written: its next element and how many
  // elements (for an array: positions, the gaps included) are written.
  struct Open {
    Json::Value::const_iterator next;
    Json::Value::const_iterator end;
    Json::ArrayIndex written;
    bool array;
  };
  std::vector<Open> open;
  const Json::Value* value = &root;
  for (;;) {
    // No default: type() gives one of the kinds below, which the compiler
    // checks are all named; its edge for any other value is never taken.
    switch (value->type()) {  // GCOVR_EXCL_BR_LINE
      case Json::nullValue:
        out += "null";
        break;
      case Json::intValue:
        AppendJsonInteger(out, value->asLargestInt());
        break;
      case Json::uintValue:
        AppendJsonInteger(out, value->asLargestUInt());
        break;
      case Json::realValue:
        // The library's own formatting: locale-proof, ".0" on whole numbers,
        // the same text for infinities and NaN.
        out += Json::valueToString(value->asDouble());
        break;
      case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value->getString(&begin, &end)) {
          AppendJsonString(out, begin, end);
        }
        break;
      }
      case Json::booleanValue:
        out += value->asBool() ? "true" : "false";
        break;
      case Json::arrayValue:
      case Json::objectValue: {
        const bool array = value->type() == Json::arrayValue;
        if (value->empty()) {
          out += array ? "[]" : "{}";
        } else {
          out += array ? '[' : '{';
          open.push_back(Open{value->begin(), value->end(), 0, array});
        }
        break;
      }
    }

    // The next value to write, closing the containers that are complete.
    value = nullptr;
    while (value == nullptr) {
      if (open.empty()) {
        return;
      }
      Open& inner = open.back();
      if (inner.next == inner.end) {
        out += inner.array ? ']' : '}';
        open.pop_back();
        continue;
      }
      if (inner.written != 0) {
        out += ',';
      }
      if (inner.array && inner.next.index() != inner.written) {
        // An array built by index holds no elements for the positions it
        // skipped; they read, and are written, as null.
        out += "null";
        ++inner.written;
        continue;
      }
      ++inner.written;
      if (!inner.array) {
        const char* nameEnd = nullptr;
        const char* name = inner.next.memberName(&nameEnd);
        AppendJsonString(out, name, nameEnd);
        out += ':';
      }
      value = &*inner.next;
      ++inner.next;
    }
  }
}

}  // namespace detail
}  // namespace vakotrovik
