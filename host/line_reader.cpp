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
  used_ = 0;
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
  // Grown, never shrunk: a resize writes every byte it adds, which for
  // each read would cost more than finding the lines in it.
  if (buffer_.size() < used_ + kChunk) {
    buffer_.resize(used_ + kChunk);
  }
  for (;;) {
    const ssize_t got = read(fd_, &buffer_[used_], kChunk);
    if (got >= 0) {
      used_ += static_cast<std::size_t>(got);
      end_ = got == 0;
      return true;
    }
    // EWOULDBLOCK is EAGAIN on Linux: the second test never decides.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {  // GCOVR_EXCL_BR_LINE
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
    return false;
  }
}

LineReader::Result LineReader::Next(std::string* line, std::string* error) {
  for (;;) {
    const char* data = buffer_.data();
    const auto* found =
        static_cast<const char*>(std::memchr(data + start_ + scan_, '\n', used_ - start_ - scan_));
    if (found != nullptr || end_) {
      const std::size_t stop = found != nullptr ? static_cast<std::size_t>(found - data) : used_;
      if (!skipping_ && found == nullptr && start_ == stop) {
        return Result::kEnd;
      }
      const bool tooLong = skipping_ || stop - start_ > maxLine_;
      if (!tooLong) {
        line->assign(data + start_, stop - start_);
      }
      start_ = found != nullptr ? stop + 1 : stop;
      scan_ = 0;
      skipping_ = false;
      return tooLong ? Result::kTooLong : Result::kLine;
    }
    if (skipping_ || used_ - start_ > maxLine_) {
      // Over the limit and not ended yet: nothing of it is kept.
      used_ = 0;
      skipping_ = true;
      scan_ = 0;
    } else {
      // Drop what was returned before reading more, so the buffer holds
      // at most one partial line plus one chunk; a line is never scanned
      // twice.
      std::memmove(&buffer_[0], data + start_, used_ - start_);
      used_ -= start_;
      scan_ = used_;
    }
    start_ = 0;
    if (!Fill(error)) {
      end_ = true;
      start_ = used_;
      skipping_ = false;
      return Result::kError;
    }
  }
}

}  // namespace vakohost
