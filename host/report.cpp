// Writing the host's report lines, and remembering when that fails.
#include "report.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstring>

#include "standard_streams.h"

namespace vakohost {
namespace {

std::string failure;
std::FILE* failedStream = nullptr;

void Fail(std::FILE* stream, int error) {
  if (failure.empty()) {
    failure = std::string(kProgram) + ": cannot write the report: " + std::strerror(error);
    failedStream = stream;
  }
}

}  // namespace

void PrintText(std::FILE* stream, const std::string& text) {
  if (ClosedAtStart(fileno(stream))) {
    Fail(stream, EBADF);
    return;
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    Fail(stream, errno != 0 ? errno : EIO);
    // Dropped, so that it is not written later in pieces by some flush.
    __fpurge(stream);
  }
}

void PrintLine(std::FILE* stream, const std::string& line) { PrintText(stream, line + '\n'); }

bool ReportFailed() { return !failure.empty(); }

void PrintReportFailure() {
  if (!failure.empty()) {
    PrintLine(failedStream == stderr ? stdout : stderr, failure);
  }
}

}  // namespace vakohost
