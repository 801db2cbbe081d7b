// The stand-ins' lock files.
#include "support/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>  // NOLINT(modernize-deprecated-headers): nanosleep
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "support/number_text.h"
#include "support/retry.h"
#include "support/state_dir.h"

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

}  // namespace

UniqueFd OpenPrivateLockFile(int dirFd, const char* name, std::string& problem, struct stat* info) {
  StateProblem why;
  struct stat st {};
  UniqueFd fd = OpenStateFile(dirFd, name, O_RDONLY | O_CREAT, kLockMode, why, &st);
  problem = std::move(why.reason);
  // The rule has made sure the file is ours alone, under this one name: one
  // that others may open, left by an older version, is safe to make private.
  if (fd.Valid() && (st.st_mode & 07777) != kLockMode && ::fchmod(fd.Get(), kLockMode) != 0) {
    problem = std::string("cannot make it private: ") + std::strerror(errno);
    return UniqueFd();
  }
  if (info != nullptr) {
    *info = st;
  }
  return fd;
}

std::string LockWaitExceeded(const std::string& lockPath) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kLockWaitBound).count();
  return lockPath + " stayed locked for " + DecimalText(static_cast<unsigned long long>(seconds)) +
         " s";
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
