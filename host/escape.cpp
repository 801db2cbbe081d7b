// Escaping for the host's report lines.
#include "escape.h"

namespace vakohost {
namespace {

void AppendEscaped(std::string* out, char c) {
  static const char kHex[] = "0123456789abcdef";
  // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the < 0x20 test
  // below; as unsigned it is copied unchanged.
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\n':
      *out += "\\n";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\t':
      *out += "\\t";
      return;
    default:
      break;
  }
  // Two hex digits, high half first: byte 0x1b becomes \x1b.
  if (byte < 0x20 || byte == 0x7f) {
    *out += "\\x";
    *out += kHex[byte >> 4];
    *out += kHex[byte & 0xf];
  } else {
    *out += c;
  }
}

}  // namespace

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    AppendEscaped(&out, c);
  }
  return out;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // The backslash is escaped too, so text ending in one cannot swallow the closing quote.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      AppendEscaped(&out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace vakohost
