// Escaping of the texts the host puts on its report lines, so that whatever
// an event name or an error message holds, each report stays one line.
#pragma once

#include <cstddef>
#include <string>

namespace vakohost {

// `text` with control characters escaped (\n, \r, \t, \xHH).
std::string OneLine(const std::string& text);
// `text` in double quotes, escaped as OneLine does and with \" and \\, so
// that the quotes delimit it.
std::string Quoted(const std::string& text);

// The most bytes one character becomes in Quoted.
inline constexpr std::size_t kMaxEscaped = 4;
// Writes what `c` becomes between Quoted's quotes to `out` (room for
// kMaxEscaped) and returns its size. Async-signal-safe.
std::size_t EscapeQuoted(char c, char* out);

}  // namespace vakohost
