// Line-by-line reading of the host's event stream, from a file or standard
// input, with lines up to a limit and read errors told apart from the end.
#pragma once

#include <cstddef>
#include <string>

#include "support/unique_fd.h"

namespace vakohost {

// Reads one descriptor line by line. Lines end at '\n', which is not
// returned; a last line without one is still returned. A descriptor that
// is non-blocking is waited on.
class LineReader {
 public:
  enum class Result { kLine, kTooLong, kEnd, kError };

  // Lines longer than `maxLine` bytes are skipped, never held whole.
  explicit LineReader(std::size_t maxLine);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Starts reading `path`, or standard input (left open) when `path` is "-".
  // On failure returns false and sets `*error` to the system's message.
  bool Open(const std::string& path, std::string* error);
  // The next line into `*line`; kTooLong for a line longer than the limit,
  // read past and dropped; kEnd after the last line; kError with the
  // system's message in `*error` when reading fails (reading then stops).
  Result Next(std::string* line, std::string* error);

 private:
  // Reads what comes next onto the end of buffer_; false on an error.
  bool Fill(std::string* error);

  std::size_t maxLine_;
  vakoplatform::UniqueFd owned_;
  int fd_ = -1;
  std::string buffer_;  // its first used_ bytes read, the rest room
  std::size_t used_ = 0;
  std::size_t start_ = 0;  // first byte of buffer_ not yet returned
  std::size_t scan_ = 0;   // bytes from start_ known to hold no '\n'
  bool end_ = false;
  bool skipping_ = false;  // in a line over the limit: dropping it up to its end
};

}  // namespace vakohost
