// The lock of a state directory's lock file, taken by the file's name: what
// excludes the other users of a store or spool, in this process and others.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "support/unique_fd.h"

namespace vakoplatform {

// A lock file that is locked through its name. Removing or replacing the
// file while someone holds it would otherwise give the next comer a lock of
// its own on a new file: so after each flock the file at the name is
// compared with the one locked, and a stale one is let go, the name opened
// again and locked again, within the same bound.
//
// Threads of this process that lock the same file wait on a gate of the
// process, woken as soon as the holder lets go; only the thread
// that passed it waits on the flock, which a holder in another process may
// keep (tried again at short pauses, flock having no timeout). The gate is
// chosen by the file's device and inode, so stores of one lock file share
// it whatever path named them; a child of fork() starts with every gate
// open.
class NamedLockFile {
 public:
  NamedLockFile() = default;
  NamedLockFile(const NamedLockFile&) = delete;
  NamedLockFile& operator=(const NamedLockFile&) = delete;
  ~NamedLockFile();

  // Opens the lock file `name` of the state directory `dirFd` as
  // OpenPrivateLockFile does (which see). False, with `problem` saying why,
  // when it cannot.
  bool Open(int dirFd, const char* name, std::string& problem);

  // Takes the lock, waiting at most `bound` in all: 0 when held, ETIMEDOUT
  // when the bound passed, the errno of flock, or that of the look at the
  // name when it cannot be made; when the name must be opened again and
  // cannot, -1 with `problem` saying why.
  int Lock(std::chrono::milliseconds bound, std::string& problem);

  // Lets the lock go, if held; never fails.
  void Unlock() noexcept;

 private:
  int dirFd_ = -1;
  const char* name_ = nullptr;
  UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool held_ = false;
};

// Holds a NamedLockFile's lock for its lifetime, or until Release().
class NamedLockHold {
 public:
  // As NamedLockFile::Lock, which sets `error` and `problem`.
  NamedLockHold(NamedLockFile& file, std::chrono::milliseconds bound, int& error,
                std::string& problem);
  ~NamedLockHold();
  NamedLockHold(const NamedLockHold&) = delete;
  NamedLockHold& operator=(const NamedLockHold&) = delete;
  void Release() noexcept;

 private:
  NamedLockFile* file_ = nullptr;  // nullptr once released, or when not held
};

}  // namespace vakoplatform
