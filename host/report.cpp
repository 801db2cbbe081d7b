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
  const int fd = fileno(stream);
  if (ClosedAtStart(fd)) {
    Fail(stream, EBADF);
    return;
  }
  // What the plug-in left in the stream's buffer goes out first, in order.
  // The stream itself is never written through: stdio drops what a
  // non-blocking descriptor has no room for.
  if (__fpending(stream) > 0) {
    errno = 0;
    if (std::fflush(stream) != 0) {
      // A failed flush has its write's errno; EIO stands in for a stream
      // that kept none.
      Fail(stream, errno != 0 ? errno : EIO);  // GCOVR_EXCL_BR_LINE
      __fpurge(stream);
      return;
    }
  }
  if (const int error = WriteWaiting(fd, text.data(), text.size()); error != 0) {
    Fail(stream, error);
  }
}

void PrintLine(std::FILE* stream, std::string line) {
  line += '\n';
  PrintText(stream, line);
}

bool ReportFailed() { return !failure.empty(); }

void PrintReportFailure() {
  // main asks only once a write failed.
  if (!failure.empty()) {  // GCOVR_EXCL_BR_LINE
    PrintLine(failedStream == stderr ? stdout : stderr, failure);
  }
}

}  // namespace vakohost
