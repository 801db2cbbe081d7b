// Where the stand-ins keep their files, and the rule they keep them by.
#include "support/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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

// --- The path to the state directory ---------------------------------------

constexpr int kMostLinks = 40;  // as the kernel follows at most
constexpr std::size_t kVerdictsKept = 8;

bool Trusted(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Whether others may add, remove or rename entries of the directory `st`
// but, as in /tmp, only their own (sticky).
bool SharedSticky(const struct stat& st) {
  return (st.st_mode & S_ISVTX) != 0 && (st.st_mode & kOthersWrite) != 0;
}

// Why the directory `st`, named `path`, cannot hold a step of the path, or
// empty: it must belong to root or to us, and nobody else may change its
// entries, but for their own in a sticky one.
std::string AncestorProblem(const std::string& path, const struct stat& st) {
  if (!Trusted(st.st_uid)) {
    return "the directory " + path + " on its path belongs to uid " + DecimalText(st.st_uid);
  }
  if ((st.st_mode & kOthersWrite) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return "the directory " + path + " on its path " + WritableByOthers(st.st_mode).substr(3);
  }
  return std::string();
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    const std::string::size_type end = std::min(path.find('/', start), path.size());
    if (end > start && path.compare(start, end - start, ".") != 0) {
      parts.push_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return parts;
}

// Judges every directory and symbolic link on the way to `dir`, the state
// directory itself excepted (OpenStateDir judges it): true when nobody but
// root and us can change where the path leads, else false with `problem`
// saying why. A step that is no directory, or a chain of links too long, is
// left for the open to report. A look that fails fails the judgement with
// its errno: a missing step reads as the open would report it, and a path
// that could not be looked at is never taken as sound.
bool PathSound(const std::string& dir, StateProblem& problem) {
  const auto failed = [&problem] {
    SetError(problem, errno);
    return false;
  };
  const auto broken = [&problem](std::string reason) {
    SetBroken(problem, std::move(reason));
    return false;
  };
  std::string absolute = dir;
  if (dir.empty() || dir[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      const int error = errno;
      problem.error = error;
      problem.reason =
          std::string("the working directory cannot be named: ") + std::strerror(error);
      return false;
    }
    absolute = std::string(cwd) + "/" + dir;
  }
  std::vector<std::string> rest = Components(absolute);
  std::vector<std::string> walked;  // the directories passed, for messages
  const auto shown = [&walked] {
    if (walked.empty()) {
      return std::string("/");
    }
    std::string text;
    for (const std::string& part : walked) {
      text += "/" + part;
    }
    return text;
  };
  UniqueFd at = OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
  struct stat st {};
  if (!at.Valid() || ::fstat(at.Get(), &st) != 0) {
    return failed();
  }
  int links = 0;
  std::string reason = AncestorProblem("/", st);
  std::reverse(rest.begin(), rest.end());  // taken from the back
  while (reason.empty() && rest.size() > 1) {
    const std::string name = rest.back();
    rest.pop_back();
    const struct stat parent = st;
    if (::fstatat(at.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return failed();
    }
    walked.push_back(name);
    if (SharedSticky(parent) && !Trusted(st.st_uid) && name != "..") {
      return broken(shown() + " on its path belongs to uid " + DecimalText(st.st_uid) +
                    ", in a directory where everyone may make entries");
    }
    if (S_ISLNK(st.st_mode)) {
      if (!Trusted(st.st_uid)) {
        return broken("the symbolic link " + shown() + " on its path belongs to uid " +
                      DecimalText(st.st_uid));
      }
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(at.Get(), name.c_str(), target, sizeof target - 1);
      if (length < 0) {
        return failed();
      }
      if (++links > kMostLinks) {
        return true;
      }
      std::vector<std::string> more =
          Components(std::string(target, static_cast<std::size_t>(length)));
      rest.insert(rest.end(), more.rbegin(), more.rend());
      walked.pop_back();
      if (target[0] == '/') {
        at = OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
        walked.clear();
        if (!at.Valid() || ::fstat(at.Get(), &st) != 0) {
          return failed();
        }
      } else {
        st = parent;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      return true;
    }
    if (name == "..") {
      walked.pop_back();
      if (!walked.empty()) {
        walked.pop_back();
      }
    }
    at = OpenAt(at.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (!at.Valid()) {
      return failed();
    }
    reason = AncestorProblem(shown(), st);
  }
  // In a sticky directory the state directory itself must be ours, which
  // its own rule demands anyway.
  if (!reason.empty()) {
    return broken(std::move(reason));
  }
  return true;
}

// Paths whose way to the state directory was judged sound. Once sound it
// stays so: only root or we could change a directory on it or replace one
// of its entries, so the verdict is kept for the life of the process (for
// absolute paths; a relative one depends on the working directory).
std::mutex gVerdictsMutex;
std::vector<std::string> gSoundPaths;

bool CachedPathSound(const std::string& dir, StateProblem& problem) {
  const bool absolute = !dir.empty() && dir[0] == '/';
  if (absolute) {
    const std::lock_guard<std::mutex> lock(gVerdictsMutex);
    if (std::find(gSoundPaths.begin(), gSoundPaths.end(), dir) != gSoundPaths.end()) {
      return true;
    }
  }
  if (!PathSound(dir, problem)) {
    return false;
  }
  if (absolute) {
    const std::lock_guard<std::mutex> lock(gVerdictsMutex);
    if (gSoundPaths.size() < kVerdictsKept) {
      gSoundPaths.push_back(dir);
    }
  }
  return true;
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
  std::string path = dir;
  if (dir != "/") {
    path += '/';
  }
  return path += name;
}

std::string ForeignOwner(uid_t owner) {
  return "it belongs to uid " + DecimalText(owner) + ", not to uid " + DecimalText(::geteuid());
}

UniqueFd OpenStateDir(const std::string& dir, StateProblem& problem) {
  if (!CachedPathSound(dir, problem)) {
    return UniqueFd();
  }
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
