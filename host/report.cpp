// Writing the host's report lines, and remembering when that fails.
#include "report.h"

#include <stdio_ext.h>

#include <cerrno>
#include <cstring>

#include "standard_streams.h"

namespace vakohost {
namespace {

std::string failure;

void Fail(int error) {
  if (failure.empty()) {
    failure = std::string("cannot write the report: ") + std::strerror(error);
  }
}

}  // namespace

void PrintText(std::FILE* stream, const std::string& text) {
  if (ClosedAtStart(fileno(stream))) {
    Fail(EBADF);
    return;
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0) {
    Fail(errno != 0 ? errno : EIO);
    // Dropped, so that it is not written later in pieces by some flush.
    __fpurge(stream);
  }
}

void PrintLine(std::FILE* stream, const std::string& line) { PrintText(stream, line + '\n'); }

bool ReportFailed() { return !failure.empty(); }

const std::string& ReportFailure() { return failure; }

}  // namespace vakohost
