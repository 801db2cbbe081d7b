// Escaping of the texts the host puts on its report lines, so that whatever
// an event name or an error message holds, each report stays one line.
#pragma once

#include <string>

namespace vakohost {

// `text` with control characters escaped (\n, \r, \t, \xHH).
std::string OneLine(const std::string& text);
// `text` in double quotes, escaped as OneLine does and with \" and \\, so
// that the quotes delimit it.
std::string Quoted(const std::string& text);

}  // namespace vakohost
