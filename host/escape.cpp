// Escaping for the host's report lines.
#include "escape.h"

namespace vakohost {
namespace {

// What `c` becomes, `quoting` or not: see escape.h.
std::size_t Escape(char c, bool quoting, char* out) {
  // A constant table needs no set-up at run time, so EscapeQuoted can run in a signal handler.
  static const char kHex[] = "0123456789abcdef";
  // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
  // characters below; unsigned, UTF-8 text is copied unchanged.
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\n':
      out[0] = '\\';
      out[1] = 'n';
      return 2;
    case '\r':
      out[0] = '\\';
      out[1] = 'r';
      return 2;
    case '\t':
      out[0] = '\\';
      out[1] = 't';
      return 2;
    case '"':
    case '\\':
      if (quoting) {
        out[0] = '\\';
        out[1] = c;
        return 2;
      }
      break;
    default:
      break;
  }
  // Byte 0x1b becomes \x1b: the high half picks '1', the low half 'b'. These four bytes are the
  // longest result, which kMaxEscaped must cover.
  if (byte < 0x20 || byte == 0x7f) {
    out[0] = '\\';
    out[1] = 'x';
    out[2] = kHex[byte >> 4];
    out[3] = kHex[byte & 0xf];
    return 4;
  }
  out[0] = c;
  return 1;
}

void Append(std::string* out, const std::string& text, bool quoting) {
  char escaped[kMaxEscaped];
  for (const char c : text) {
    // Escape writes no terminating NUL, so the size it returns bounds the append.
    out->append(escaped, Escape(c, quoting, escaped));
  }
}

}  // namespace

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  Append(&out, text, false);
  return out;
}

std::string Quoted(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  Append(&out, text, true);
  out += '"';
  return out;
}

std::size_t EscapeQuoted(char c, char* out) { return Escape(c, true, out); }

}  // namespace vakohost
