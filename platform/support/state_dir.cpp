// Where the stand-ins keep their files, and the rule they keep them by.
#include "support/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/above_stdio.h"
#include "support/number_text.h"

namespace vakoplatform {
namespace {

constexpr char kStateDirVariable[] = "VAKO_STATE_DIR";
constexpr char kDefaultStateDir[] = "/var/lib/vako";
constexpr char kSymlink[] = "it is a symbolic link";
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
// A missing file that a cleaner removes between our two opens is opened
// again, a few times at most.
constexpr int kCreateRounds = 3;

void SetError(StateProblem& problem, int error) {
  problem.error = error;
  problem.reason = error == ELOOP ? kSymlink : std::strerror(error);
}

void SetBroken(StateProblem& problem, std::string reason) {
  problem.error = 0;
  problem.reason = std::move(reason);
}

std::string WritableByOthers(mode_t mode) {
  return "it is writable by its group or by others (mode " + ModeText(mode) + ")";
}

// The part of the rule the file `st` breaks, or empty.
std::string FileProblem(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    return std::strerror(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    return "it is not a regular file";
  }
  if (st.st_uid != ::geteuid()) {
    return ForeignOwner(st.st_uid);
  }
  // A second name is a second way in: whoever made it may have linked our
  // file from somewhere we do not guard, or another file to our name. No
  // name at all is a file replaced (renamed over) since we opened it, which
  // is what a reader without the lock may meet.
  if (st.st_nlink > 1) {
    return "it has " + DecimalText(static_cast<unsigned long long>(st.st_nlink)) +
           " hard links, not 1";
  }
  if ((st.st_mode & kOthersWrite) != 0) {
    return WritableByOthers(st.st_mode);
  }
  return std::string();
}

}  // namespace

std::string StateDir() {
  const char* dir = std::getenv(kStateDirVariable);
  std::string result = (dir != nullptr && *dir != '\0') ? dir : kDefaultStateDir;
  while (result.size() > 1 && result.back() == '/') {
    result.pop_back();
  }
  return result;
}

std::string InDir(const std::string& dir, const char* name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

std::string ForeignOwner(uid_t owner) {
  return "it belongs to uid " + DecimalText(owner) + ", not to uid " + DecimalText(::geteuid());
}

UniqueFd OpenStateDir(const std::string& dir, StateProblem& problem) {
  UniqueFd fd = OpenAt(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd.Valid()) {
    const int error = errno;
    SetError(problem, error);
    // A symbolic link fails O_DIRECTORY|O_NOFOLLOW as "not a directory";
    // say what it is instead. Only the message depends on this look.
    struct stat st {};
    if ((error == ENOTDIR || error == ELOOP) && ::lstat(dir.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      problem.reason = kSymlink;
    }
    return UniqueFd();
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    SetError(problem, errno);
    return UniqueFd();
  }
  if (st.st_uid != ::geteuid()) {
    SetBroken(problem, ForeignOwner(st.st_uid));
    return UniqueFd();
  }
  if ((st.st_mode & kOthersWrite) != 0) {
    SetBroken(problem, WritableByOthers(st.st_mode));
    return UniqueFd();
  }
  // The effective ids, as the files will be made with: access(2) would ask
  // about the real user, who may be another.
  if (::faccessat(fd.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    SetError(problem, errno);
    return UniqueFd();
  }
  problem = StateProblem();
  return fd;
}

UniqueFd OpenStateFile(int dirFd, const char* name, int flags, mode_t mode, StateProblem& problem,
                       struct stat* info) {
  flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  const bool createMissing = (flags & O_CREAT) != 0 && (flags & O_EXCL) == 0;
  UniqueFd fd;
  bool created = false;
  if (createMissing) {
    for (int round = 0; round < kCreateRounds && !fd.Valid(); ++round) {
      fd = OpenAt(dirFd, name, flags | O_EXCL, mode);
      if (fd.Valid()) {
        created = true;
      } else if (errno == EEXIST) {
        fd = OpenAt(dirFd, name, flags & ~O_CREAT);
      }
      if (!fd.Valid() && errno != ENOENT && errno != EEXIST) {
        break;
      }
    }
  } else {
    fd = OpenAt(dirFd, name, flags, mode);
  }
  if (!fd.Valid()) {
    SetError(problem, errno);
    return UniqueFd();
  }
  // Only a file this call made is given its mode: one found here is judged
  // as it is.
  if (created && ::fchmod(fd.Get(), mode) != 0) {
    SetError(problem, errno);
    return UniqueFd();
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    SetError(problem, errno);
    return UniqueFd();
  }
  std::string broken = FileProblem(st);
  if (!broken.empty()) {
    SetBroken(problem, std::move(broken));
    return UniqueFd();
  }
  if (info != nullptr) {
    *info = st;
  }
  problem = StateProblem();
  return fd;
}

}  // namespace vakoplatform
