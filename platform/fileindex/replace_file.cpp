// Replacing a file of the state directory whole.
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/retry.h"
#include "support/state_dir.h"
#include "support/unique_fd.h"
#include "support/write_all.h"

namespace vakotrovik {
namespace fileindex {
namespace {

using vakoplatform::RetryOnEintr;
using vakoplatform::UniqueFd;

constexpr mode_t kFileMode = 0644;

[[noreturn]] void Fail(const char* prefix, const char* action, const std::string& path,
                       const std::string& cause) {
  throw std::runtime_error(std::string(prefix) + "cannot " + action + " " + path + ": " + cause);
}

[[noreturn]] void FailErrno(const char* prefix, const char* action, const std::string& path,
                            int error) {
  Fail(prefix, action, path, std::strerror(error));
}

// Removes the temporary file unless it was renamed into place, so a failed
// replacement leaves no trace.
class TempFileGuard {
 public:
  TempFileGuard(int dirFd, const char* name) noexcept : dirFd_(dirFd), name_(name) {}
  ~TempFileGuard() {
    if (name_ != nullptr) {
      ::unlinkat(dirFd_, name_, 0);
    }
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Dismiss() noexcept { name_ = nullptr; }

 private:
  int dirFd_;
  const char* name_;  // nullptr once dismissed
};

// Creates the temporary file exclusively, so that what sits at its name is
// never followed or truncated. Whatever does sit there is stale: only the
// holder of the lock writes this name. It is removed once, relative to the
// directory and without following it (unlinkat never follows the last
// component, and leaves a directory alone).
UniqueFd CreateTemp(int dirFd, const Replacement& what, const char* prefix) {
  for (bool retried = false;; retried = true) {
    vakoplatform::StateProblem problem;
    UniqueFd fd = vakoplatform::OpenStateFile(dirFd, what.tempName, O_WRONLY | O_CREAT | O_EXCL,
                                              kFileMode, problem);
    if (fd.Valid()) {
      return fd;
    }
    if (problem.error != EEXIST) {
      // The open may have made the file before a later step of it failed
      // (the look at what it made): the file is then ours, and a failed
      // replacement leaves no trace. Nothing else can be at the name, which
      // would have made the open fail with EEXIST.
      ::unlinkat(dirFd, what.tempName, 0);
      Fail(prefix, "create", what.tempPath, problem.reason);
    }
    if (retried) {
      Fail(prefix, "create", what.tempPath, problem.reason);
    }
    if (::unlinkat(dirFd, what.tempName, 0) != 0 && errno != ENOENT) {
      if (errno == EISDIR) {
        FailErrno(prefix, "create", what.tempPath, EISDIR);
      }
      FailErrno(prefix, "remove the stale", what.tempPath, errno);
    }
  }
}

}  // namespace

void ReplaceFile(int dirFd, const Replacement& what, const std::string& text, const char* prefix) {
  UniqueFd temp = CreateTemp(dirFd, what, prefix);
  TempFileGuard guard(dirFd, what.tempName);
  if (const int error = vakoplatform::WriteAll(temp.Get(), text); error != 0) {
    FailErrno(prefix, "write", what.tempPath, error);
  }
  // The data reach the disk before the name does: a crash after the rename
  // must find the new text, not an empty file. The flush and the close fail
  // when the device or the file system does (EIO, or space a network file
  // system finds missing late).
  if (RetryOnEintr([&] { return ::fdatasync(temp.Get()); }) != 0) {
    FailErrno(prefix, "flush", what.tempPath, errno);
  }
  if (const int error = temp.Close(); error != 0) {
    FailErrno(prefix, "write", what.tempPath, error);
  }
  if (::renameat(dirFd, what.tempName, dirFd, what.name) != 0) {
    FailErrno(prefix, "replace", what.path, errno);
  }
  guard.Dismiss();
}

int SyncDir(int dirFd) noexcept {
  // EINVAL, a file system that cannot flush a directory, is none of ours.
  if (RetryOnEintr([&] { return ::fsync(dirFd); }) != 0 && errno != EINVAL) {
    return errno;
  }
  return 0;
}

}  // namespace fileindex
}  // namespace vakotrovik
