// The lock of a state directory's lock file, taken by the file's name.
#include "support/state_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <utility>

#include "support/lock_file.h"
#include "support/retry.h"

namespace vakoplatform {
namespace {

// Gates are shared by lock files whose identities collide here, which only
// makes two unrelated stores of one process take turns.
constexpr std::size_t kGates = 64;

// One gate: a flag under a mutex, waited on with a condition variable (a
// timed mutex would do, but a condition variable is what every tool that
// follows threads understands).
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool closed = false;

  bool Pass(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!opened.wait_until(lock, deadline, [this] { return !closed; })) {
      return false;
    }
    closed = true;
    return true;
  }
  void Open() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      closed = false;
    }
    opened.notify_one();
  }
};

// Never destroyed: a thread may still pass a gate while the process exits.
Gate* Gates() {
  alignas(Gate) static unsigned char storage[kGates * sizeof(Gate)];
  // Placement new hands back each gate's pointer: no cast of the storage.
  static Gate* const gates = [] {
    Gate* first = new (storage) Gate();
    for (std::size_t i = 1; i < kGates; ++i) {
      new (storage + i * sizeof(Gate)) Gate();
    }
    // A gate closed by a thread that fork() left behind would never open in
    // the child: it starts with all of them open, as its only thread is in
    // none of them (no lock is held across a call that forks).
    static_cast<void>(pthread_atfork(nullptr, nullptr, [] {
      for (std::size_t i = 0; i < kGates; ++i) {
        new (storage + i * sizeof(Gate)) Gate();
      }
    }));
    return first;
  }();
  return gates;
}

Gate& GateOf(dev_t dev, ino_t ino) {
  const auto key = static_cast<std::size_t>(ino) * 31U + static_cast<std::size_t>(dev);
  return Gates()[key % kGates];
}

bool SameFile(const struct stat& st, dev_t dev, ino_t ino) {
  return st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

NamedLockFile::~NamedLockFile() { Unlock(); }

bool NamedLockFile::Open(int dirFd, const char* name, std::string& problem) {
  struct stat st {};
  UniqueFd fd = OpenPrivateLockFile(dirFd, name, problem, &st);
  if (!fd.Valid()) {
    return false;
  }
  Unlock();
  dirFd_ = dirFd;
  name_ = name;
  fd_ = std::move(fd);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

int NamedLockFile::Lock(std::chrono::milliseconds bound, std::string& problem) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    Gate& gate = GateOf(dev_, ino_);
    if (!gate.Pass(deadline)) {
      return ETIMEDOUT;
    }
    // Rounded up: the wait must not end before the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int error = 0;
    {
      // Released by Unlock, not at the end of this scope.
      ExclusiveFlock flock(fd_.Get(), std::max(left, std::chrono::milliseconds(0)), error);
      if (error == 0) {
        flock.Keep();
      }
    }
    if (error != 0) {
      gate.Open();
      return error;
    }
    // The name still leads to the file locked: nobody can replace it now
    // but by breaking the rule, and then the next look sees it.
    // A name that cannot be looked at gives no lock at all: taken again,
    // it would be looked at again, without end.
    struct stat st {};
    const int lookError = ::fstatat(dirFd_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (lookError == 0 && SameFile(st, dev_, ino_)) {
      held_ = true;
      return 0;
    }
    ::flock(fd_.Get(), LOCK_UN);
    gate.Open();
    if (lookError != 0 && lookError != ENOENT) {
      return lookError;
    }
    if (!Open(dirFd_, name_, problem)) {
      return -1;
    }
    // A name replaced again each time it is taken ends with the bound.
    if (std::chrono::steady_clock::now() >= deadline) {
      return ETIMEDOUT;
    }
  }
}

void NamedLockFile::Unlock() noexcept {
  if (!held_) {
    return;
  }
  held_ = false;
  ::flock(fd_.Get(), LOCK_UN);
  GateOf(dev_, ino_).Open();
}

NamedLockHold::NamedLockHold(NamedLockFile& file, std::chrono::milliseconds bound, int& error,
                             std::string& problem) {
  error = file.Lock(bound, problem);
  if (error == 0) {
    file_ = &file;
  }
}

NamedLockHold::~NamedLockHold() { Release(); }

void NamedLockHold::Release() noexcept {
  if (file_ != nullptr) {
    file_->Unlock();
    file_ = nullptr;
  }
}

}  // namespace vakoplatform
