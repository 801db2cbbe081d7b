// Line-by-line reading of the host's event stream.
#include "line_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "standard_streams.h"

namespace vakohost {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

}  // namespace

LineReader::LineReader(std::size_t maxLine) : maxLine_(maxLine) {}

LineReader::~LineReader() = default;

bool LineReader::Open(const std::string& path, std::string* error) {
  buffer_.clear();
  start_ = 0;
  scan_ = 0;
  end_ = false;
  skipping_ = false;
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

bool LineReader::Fill(std::string* error) {
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  for (;;) {
    const ssize_t got = read(fd_, &buffer_[old], kChunk);
    if (got >= 0) {
      buffer_.resize(old + static_cast<std::size_t>(got));
      end_ = got == 0;
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Standard input may be non-blocking (shared with whoever set it so):
      // no input yet is not the end of it.
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, -1) >= 0 || errno == EINTR) {
        continue;
      }
    } else if (errno == EINTR) {
      continue;
    }
    *error = std::strerror(errno);
    buffer_.resize(old);
    return false;
  }
}

LineReader::Result LineReader::Next(std::string* line, std::string* error) {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', start_ + scan_);
    if (newline != std::string::npos || end_) {
      const std::size_t stop = newline != std::string::npos ? newline : buffer_.size();
      if (!skipping_ && newline == std::string::npos && start_ == stop) {
        return Result::kEnd;
      }
      const bool tooLong = skipping_ || stop - start_ > maxLine_;
      if (!tooLong) {
        line->assign(buffer_, start_, stop - start_);
      }
      start_ = newline != std::string::npos ? newline + 1 : stop;
      scan_ = 0;
      skipping_ = false;
      return tooLong ? Result::kTooLong : Result::kLine;
    }
    if (skipping_ || buffer_.size() - start_ > maxLine_) {
      // Over the limit and not ended yet: nothing of it is kept.
      buffer_.clear();
      skipping_ = true;
    } else {
      // Drop what was returned before growing the buffer, so it holds at
      // most one partial line plus one chunk; a line is never scanned twice.
      buffer_.erase(0, start_);
      scan_ = buffer_.size();
    }
    start_ = 0;
    if (skipping_) {
      scan_ = 0;
    }
    if (!Fill(error)) {
      end_ = true;
      start_ = buffer_.size();
      skipping_ = false;
      return Result::kError;
    }
  }
}

}  // namespace vakohost
