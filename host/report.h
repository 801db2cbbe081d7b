// How the host writes its report: one whole line at a time on standard
// output or standard error, each prefixed by the program's name by the
// caller. A report that cannot be written is itself a failure of the host.
#pragma once

#include <cstdio>
#include <string>

namespace vakohost {

inline constexpr char kProgram[] = "fileindex-host";

// Writes `line` and a line break to `stream` and flushes it, so that each
// report line is out before the next event runs.
void PrintLine(std::FILE* stream, const std::string& line);
// Writes `text` as it is and flushes it.
void PrintText(std::FILE* stream, const std::string& text);

// Whether some write of the report failed; the first failure's message is
// then "cannot write the report: SYSTEM ERROR".
bool ReportFailed();
const std::string& ReportFailure();

}  // namespace vakohost
