// Line-by-line reading of the host's event stream, from a file or standard
// input, with lines of any length and read errors told apart from the end.
#pragma once

#include <cstddef>
#include <string>

#include "support/unique_fd.h"

namespace vakohost {

// Reads one descriptor line by line. Lines end at '\n', which is not
// returned; a last line without one is still returned.
class LineReader {
 public:
  enum class Result { kLine, kEnd, kError };

  LineReader();
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Starts reading `path`, or standard input (left open) when `path` is "-".
  // On failure returns false and sets `*error` to the system's message.
  bool Open(const std::string& path, std::string* error);
  // The next line into `*line`; kEnd after the last one; kError with the
  // system's message in `*error` when reading fails (reading then stops).
  Result Next(std::string* line, std::string* error);

 private:
  vakoplatform::UniqueFd owned_;
  int fd_;
  std::string buffer_;
  std::size_t start_;  // first byte of buffer_ not yet returned
  std::size_t scan_;   // bytes from start_ known to hold no '\n'
  bool end_;
};

}  // namespace vakohost
