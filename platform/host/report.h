// How the host writes its report: one whole line at a time on standard
// output or standard error, each prefixed by the program's name by the caller.
#pragma once

#include <cstdio>
#include <string>

namespace fihost {

inline constexpr char kProgram[] = "fileindex-host";

// Writes `line` and a line break to `stream` and flushes it, so that each
// report line is out before the next event runs.
void PrintLine(std::FILE* stream, const std::string& line);

}  // namespace fihost
