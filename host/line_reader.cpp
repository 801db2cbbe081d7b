// Line-by-line reading of the host's event stream.
#include "line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "standard_streams.h"

namespace vakohost {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

}  // namespace

LineReader::LineReader() : fd_(-1), start_(0), scan_(0), end_(false) {}

LineReader::~LineReader() = default;

bool LineReader::Open(const std::string& path, std::string* error) {
  buffer_.clear();
  start_ = 0;
  scan_ = 0;
  end_ = false;
  if (path == "-") {
    if (ClosedAtStart(STDIN_FILENO)) {
      *error = std::strerror(EBADF);
      return false;
    }
    owned_.Reset();
    fd_ = STDIN_FILENO;
    return true;
  }
  // Close-on-exec: programs the plug-in launches must not inherit the stream.
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  owned_.Reset(fd);
  fd_ = fd;
  return true;
}

LineReader::Result LineReader::Next(std::string* line, std::string* error) {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', start_ + scan_);
    if (newline != std::string::npos) {
      line->assign(buffer_, start_, newline - start_);
      start_ = newline + 1;
      scan_ = 0;
      return Result::kLine;
    }
    if (end_) {
      if (start_ == buffer_.size()) {
        return Result::kEnd;
      }
      line->assign(buffer_, start_, std::string::npos);
      start_ = buffer_.size();
      scan_ = 0;
      return Result::kLine;
    }
    // Drop what was returned before growing the buffer, so it holds at most
    // one partial line plus one chunk; a long line is never scanned twice.
    buffer_.erase(0, start_);
    start_ = 0;
    scan_ = buffer_.size();
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    ssize_t got = -1;
    do {
      got = read(fd_, &buffer_[old], kChunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      *error = std::strerror(errno);
      buffer_.resize(old);
      end_ = true;
      start_ = buffer_.size();
      return Result::kError;
    }
    buffer_.resize(old + static_cast<std::size_t>(got));
    if (got == 0) {
      end_ = true;
    }
  }
}

}  // namespace vakohost
