// The stand-ins' lock files.
#include "support/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): nanosleep
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "support/retry.h"

namespace vakoplatform {
namespace {

// The first pause between tries, doubled up to the longest: a short wait
// stays short, a long one does not spin.
constexpr std::chrono::microseconds kFirstPause{200};
constexpr std::chrono::microseconds kLongestPause{1000};

void Pause(std::chrono::microseconds pause) noexcept {
  timespec delay{};
  delay.tv_sec = static_cast<time_t>(pause.count() / 1000000);
  delay.tv_nsec = static_cast<long>(pause.count() % 1000000 * 1000);
  // An interrupted pause only makes the next try come early.
  static_cast<void>(nanosleep(&delay, nullptr));
}

constexpr mode_t kLockMode = 0600;

// Through snprintf rather than std::to_string, whose digit table would be a
// unique symbol exported from every library linking this.
std::string Decimal(unsigned long number) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%lu", number);
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

UniqueFd OpenPrivateLockFile(int dirFd, const char* name, std::string& problem) {
  // O_NONBLOCK: a FIFO in the file's place must be refused, not waited on.
  UniqueFd fd(RetryOnEintr([&] {
    return ::openat(dirFd, name,
                    O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kLockMode);
  }));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
    problem = std::strerror(errno);
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    problem = "it is not a regular file";
    return UniqueFd();
  }
  if (st.st_uid != ::geteuid()) {
    problem = ForeignOwner(st.st_uid);
    return UniqueFd();
  }
  if ((st.st_mode & 07777) != kLockMode && ::fchmod(fd.Get(), kLockMode) != 0) {
    problem = std::string("cannot make it private: ") + std::strerror(errno);
    return UniqueFd();
  }
  problem.clear();
  return fd;
}

std::string ForeignOwner(uid_t owner) {
  return "it belongs to uid " + Decimal(owner) + ", not to uid " + Decimal(::geteuid());
}

std::string LockWaitExceeded(const std::string& lockPath) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kLockWaitBound).count();
  return lockPath + " stayed locked for " + Decimal(static_cast<unsigned long>(seconds)) + " s";
}

ExclusiveFlock::ExclusiveFlock(int fd, std::chrono::milliseconds bound, int& error) noexcept {
  // flock has no timeout of its own, and a signal to cut a blocking wait
  // short is not a library's to take; so the lock is tried without blocking
  // until it is free or the bound has passed.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::chrono::microseconds pause = kFirstPause;
  for (;;) {
    if (RetryOnEintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
      error = 0;
      fd_ = fd;
      return;
    }
    if (errno != EWOULDBLOCK) {
      error = errno;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      error = ETIMEDOUT;
      return;
    }
    Pause(std::min(pause, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now)));
    pause = std::min(pause * 2, kLongestPause);
  }
}

ExclusiveFlock::~ExclusiveFlock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
  }
}

}  // namespace vakoplatform
