// How the host writes its report: one whole line at a time on standard
// output or standard error, each prefixed by the program's name by the
// caller. A report that cannot be written is itself a failure of the host.
#pragma once

#include <cstdio>
#include <string>

namespace vakohost {

inline constexpr char kProgram[] = "fileindex-host";

// Writes `line` and a line break to `stream`'s descriptor, whole, so that
// each report line is out before the next event runs; waits for room when
// the descriptor is non-blocking.
void PrintLine(std::FILE* stream, std::string line);
// Writes `text` as it is, as PrintLine does.
void PrintText(std::FILE* stream, const std::string& text);

// Whether some write of the report failed.
bool ReportFailed();
// Tells the first failure, "cannot write the report: SYSTEM ERROR", on the
// standard stream that did not fail (standard error unless that was it),
// when that one can still be written.
void PrintReportFailure();

}  // namespace vakohost
