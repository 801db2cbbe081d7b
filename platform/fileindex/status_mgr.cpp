// Status store of libfileindex.so: one JSON file, rewritten whole and renamed
// into place under an flock, so no reader sees half a file, no update is lost.
#include "fileindex/status_mgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/value.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "replace_file.h"
#include "store_format.h"
#include "support/errno_keeper.h"
#include "support/lock_file.h"
#include "support/number_text.h"
#include "support/retry.h"
#include "support/state_dir.h"
#include "support/state_lock.h"
#include "support/unique_fd.h"

namespace vakotrovik {
namespace fileindex {
namespace {

constexpr char kStoreName[] = "share_status.json";
constexpr char kLockName[] = "share_status.lock";
// A fixed name is safe because only the holder of the lock writes it.
constexpr char kTempName[] = "share_status.json.tmp";
constexpr char kPrefix[] = "status store: ";

using vakoplatform::DecimalText;
using vakoplatform::InDir;
using vakoplatform::RetryOnEintr;
using vakoplatform::StateProblem;
using vakoplatform::UniqueFd;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(kPrefix + what); }

[[noreturn]] void FailErrno(const char* action, const std::string& file, int error) {
  Fail(std::string(action) + " " + file + ": " + std::strerror(error));
}

// The file's text, at most one byte past kMaxStoreBytes: enough to tell
// that it is too large, should it have grown since it was measured. Read at
// offsets of our own, so nothing else that reads the descriptor (it may
// have sat on standard input for an instant) takes a part of it.
std::string ReadAll(int fd, const std::string& file, std::size_t sizeHint) {
  std::string text;
  // One byte past the size, so that a file read whole needs no second call
  // to see its end.
  text.resize(sizeHint + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > kMaxStoreBytes) {
        break;
      }
      // Doubled, but never past the one byte that tells too large.
      text.resize(std::min(text.size() * 2, kMaxStoreBytes + 1));
    }
    const ssize_t n = RetryOnEintr(
        [&] { return ::pread(fd, &text[got], text.size() - got, static_cast<off_t>(got)); });
    // A regular file we opened fails a read only when its device does.
    if (n < 0) {
      FailErrno("cannot read", file, errno);
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || got < text.size()) {
      // A regular file reads short only at its end.
      break;
    }
  }
  text.resize(got);
  return text;
}

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

// Hidden explicitly: a nested class takes its visibility from the exported
// class around it, and the store's inside is nobody's interface.
class __attribute__((visibility("hidden"))) StatusMgr::Impl {
 public:
  Impl();
  void SetShareStatus(const std::string& shareName, int status);

 private:
  void Load();
  bool StillLoaded() const;
  void RefuseNewShareWhenFull(const std::string& shareName);

  std::string dir_;
  std::string storeFile_;
  std::string lockFile_;
  Replacement replacement_{};
  UniqueFd dirFd_;  // every file is reached through it, so a later chdir
                    // or a relative VAKO_STATE_DIR cannot move the store
  vakoplatform::NamedLockFile lock_;
  // What was read, and the file it was read from, held open: while we hold
  // it its inode number cannot be given to a new file, so a file at the
  // store's name with its number, size and times is the one we read (every
  // writer replaces the file, none writes into it).
  Json::Value root_;
  UniqueFd readFd_;
  struct stat readStat_ {};
  bool loaded_ = false;
  std::mutex mutex_;  // threads sharing this store take turns
};

StatusMgr::Impl::Impl()
    : dir_(vakoplatform::StateDir()),
      storeFile_(InDir(dir_, kStoreName)),
      lockFile_(InDir(dir_, kLockName)) {
  // Filled in member by member, not by a braced initialiser: GCC 11 does not
  // destroy the members such an initialiser has made when a later one throws.
  replacement_.name = kStoreName;
  replacement_.tempName = kTempName;
  replacement_.path = storeFile_;
  replacement_.tempPath = InDir(dir_, kTempName);
  StateProblem dirProblem;
  dirFd_ = vakoplatform::OpenStateDir(dir_, dirProblem);
  if (!dirFd_.Valid()) {
    Fail("cannot open " + storeFile_ + ": cannot use state directory " + dir_ + ": " +
         dirProblem.reason);
  }
  std::string problem;
  if (!lock_.Open(dirFd_.Get(), kLockName, problem)) {
    Fail("cannot open " + lockFile_ + ": " + problem);
  }
  // Read outside the lock: an update finds out whether it is still what the
  // file holds with one look at the name.
  Load();
}

// The store as the file holds it; an absent file is an empty store.
void StatusMgr::Impl::Load() {
  loaded_ = false;
  readFd_.Reset();
  StateProblem problem;
  struct stat st {};
  UniqueFd fd = vakoplatform::OpenStateFile(dirFd_.Get(), kStoreName, O_RDONLY, 0, problem, &st);
  if (!fd.Valid()) {
    if (problem.error != ENOENT) {
      Fail("cannot open " + storeFile_ + ": " + problem.reason);
    }
    root_ = EmptyStore();
  } else {
    // Measured before a byte is read: a sparse file of gigabytes costs
    // nothing to refuse.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxStoreBytes) {
      Fail(storeFile_ +
           " is corrupt: " + OverBound("it holds ", static_cast<unsigned long long>(st.st_size)));
    }
    root_ =
        ParseStore(ReadAll(fd.Get(), storeFile_, static_cast<std::size_t>(st.st_size)), storeFile_);
  }
  readFd_ = std::move(fd);
  readStat_ = st;
  loaded_ = true;
}

// Whether the file at the store's name is still the one loaded (or still
// absent, when none was).
bool StatusMgr::Impl::StillLoaded() const {
  if (!loaded_) {
    return false;
  }
  struct stat st {};
  if (::fstatat(dirFd_.Get(), kStoreName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT && !readFd_.Valid();
  }
  return readFd_.Valid() && SameVersion(st, readStat_);
}

void StatusMgr::Impl::RefuseNewShareWhenFull(const std::string& shareName) {
  const Json::Value& shares = SharesOf(root_);
  if (shares.size() >= kMaxShares &&
      shares.find(shareName.data(), shareName.data() + shareName.size()) == nullptr) {
    Fail("cannot update " + storeFile_ + ": it holds " +
         DecimalText(static_cast<unsigned long long>(shares.size())) +
         " shares, as many as a store may, and share " + QuotedName(shareName) +
         " is not one of them");
  }
}

void StatusMgr::Impl::SetShareStatus(const std::string& shareName, int status) {
  if (shareName.empty()) {
    Fail("cannot update " + storeFile_ + ": the share name is empty (the path lies in no share)");
  }
  if (shareName.size() > kMaxShareName) {
    Fail("cannot update " + storeFile_ + ": the share name has " +
         DecimalText(static_cast<unsigned long long>(shareName.size())) + " bytes, more than the " +
         DecimalText(kMaxShareName) + " a share name may have");
  }
  const std::lock_guard<std::mutex> threadLock(mutex_);
  // Shares are never removed, so a store that was full when read is full
  // now: refused before anyone waits for us.
  if (loaded_) {
    RefuseNewShareWhenFull(shareName);
  }
  int lockError = 0;
  std::string lockProblem;
  vakoplatform::NamedLockHold fileLock(lock_, vakoplatform::kLockWaitBound, lockError, lockProblem);
  if (lockError == ETIMEDOUT) {
    throw std::runtime_error("status store busy: " + vakoplatform::LockWaitExceeded(lockFile_));
  }
  if (lockError < 0) {
    Fail("cannot open " + lockFile_ + ": " + lockProblem);
  }
  if (lockError != 0) {
    FailErrno("cannot lock", lockFile_, lockError);
  }

  // Another writer may have replaced the file since it was read.
  if (!StillLoaded()) {
    Load();
    RefuseNewShareWhenFull(shareName);
  }
  // From here root_ is ahead of the file until the rename, and the file is
  // ours, not the one read, after it: either way it is read again next time.
  loaded_ = false;
  readFd_.Reset();
  SetEntry(root_, shareName, status, static_cast<long long>(std::time(nullptr)));
  const std::string text = StoreText(root_);
  // What the next reader would refuse is not written.
  if (text.size() > kMaxStoreBytes) {
    Fail("cannot update " + storeFile_ + ": " + OverBound("the store would hold ", text.size()));
  }
  ReplaceFile(dirFd_.Get(), replacement_, text, kPrefix);
  // The rename is done: the directory's flush needs no lock, and the next
  // writer need not wait for it.
  fileLock.Release();
  // SyncDir fails only when the device does.
  if (const int error = SyncDir(dirFd_.Get()); error != 0) {
    Fail("replaced " + storeFile_ + " but cannot flush " + dir_ +
         ", so the update may not survive a crash: " + std::strerror(error));
  }
}

// The members leave errno as they found it: a caller that logs its own errno
// next must not see the store's probing of files that do not exist yet.
StatusMgr::StatusMgr()
    : impl_([] {
        const vakoplatform::ErrnoKeeper keep;
        return std::make_unique<Impl>();
      }()) {}

StatusMgr::~StatusMgr() {
  const vakoplatform::ErrnoKeeper keep;
  impl_.reset();
}

void StatusMgr::SetShareStatus(const std::string& shareName, int status) {
  const vakoplatform::ErrnoKeeper keep;
  impl_->SetShareStatus(shareName, status);
}

}  // namespace fileindex
}  // namespace vakotrovik
