// Status store of libfileindex.so: one JSON file, rewritten whole and renamed
// into place under an flock, so no reader sees half a file, no update is lost.
#include "fileindex/status_mgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/compact_json.h"
#include "support/json_errors.h"
#include "support/lock_file.h"
#include "support/number_text.h"
#include "support/retry.h"
#include "support/state_dir.h"
#include "support/unique_fd.h"
#include "support/write_all.h"

namespace vakotrovik {
namespace fileindex {
namespace {

constexpr char kStoreName[] = "share_status.json";
constexpr char kLockName[] = "share_status.lock";
// A fixed name is safe because only the holder of the lock writes it.
constexpr char kTempName[] = "share_status.json.tmp";
constexpr char kSharesKey[] = "shares";
constexpr char kStatusKey[] = "status";
constexpr char kTimeKey[] = "time";
constexpr mode_t kStoreMode = 0644;
// The largest store file read. An entry is at most about 1.6 KB: a share
// name of NAME_MAX (255) bytes, each a control byte written as a 6-byte \u
// escape, and "status" and "time" at their widest. 16 MiB thus holds 10,000
// such entries, and about 250,000 of common names, far more shares than any
// system has; a larger file is damage or a neighbour's doing, and reading it
// would cost seconds and gigabytes at every update, outside the lock bound.
constexpr std::size_t kMaxStoreBytes = std::size_t{16} << 20;
// How deep values nest in a store: the top level, "shares", an entry, its
// numbers. The reader refuses anything deeper before it recurses further,
// so no file can exhaust a small thread stack.
constexpr unsigned kStoreDepth = 4;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("status store: " + what);
}

[[noreturn]] void FailErrno(const char* action, const std::string& file, int error) {
  Fail(std::string(action) + " " + file + ": " + std::strerror(error));
}

using vakoplatform::DecimalText;
using vakoplatform::ExclusiveFlock;
using vakoplatform::InDir;
using vakoplatform::RetryOnEintr;
using vakoplatform::StateProblem;
using vakoplatform::UniqueFd;

// Looks `key` up by its length, as every share name must be.
template <std::size_t N>
const Json::Value* Member(const Json::Value& object, const char (&key)[N]) {
  return object.isObject() ? object.find(key, key + N - 1) : nullptr;
}

// `name` as a JSON string, every byte of it: a NUL does not end a share name.
std::string QuotedName(const std::string& name) {
  std::string text = vakoplatform::CompactJsonLine(Json::Value(name), false);
  text.pop_back();  // the line end
  return text;
}

Json::Value EmptyStore() {
  Json::Value root(Json::objectValue);
  root[kSharesKey] = Json::Value(Json::objectValue);
  return root;
}

// The reason `root` is not a store, or empty when it is one.
std::string FormatProblem(const Json::Value& root) {
  if (!root.isObject()) {
    return "the top level is not an object";
  }
  const Json::Value* shares = Member(root, kSharesKey);
  if (shares == nullptr || !shares->isObject()) {
    return "\"shares\" is missing or not an object";
  }
  for (auto it = shares->begin(); it != shares->end(); ++it) {
    const Json::Value& entry = *it;
    const Json::Value* status = Member(entry, kStatusKey);
    const Json::Value* time = Member(entry, kTimeKey);
    if (status == nullptr || !status->isInt() || time == nullptr || !time->isInt64()) {
      return "the entry of share " + QuotedName(it.name()) +
             " is not an object with an integer \"status\" and \"time\"";
    }
    for (auto member = entry.begin(); member != entry.end(); ++member) {
      if (&*member != status && &*member != time) {
        return "the entry of share " + QuotedName(it.name()) + " has a member " +
               QuotedName(member.name()) + " besides \"status\" and \"time\"";
      }
    }
  }
  return std::string();
}

// "<subject> <size> bytes, more than the 16777216 a store may hold".
std::string OverBound(const char* subject, unsigned long long size) {
  return subject + DecimalText(size) + " bytes, more than the " + DecimalText(kMaxStoreBytes) +
         " a store may hold";
}

// The file's text, at most one byte past kMaxStoreBytes: enough to tell
// that it is too large, should it have grown since it was measured.
std::string ReadAll(int fd, const std::string& file, std::size_t sizeHint) {
  std::string text;
  text.reserve(sizeHint);
  char buffer[8192];
  while (text.size() <= kMaxStoreBytes) {
    const ssize_t n = RetryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else {
      FailErrno("cannot read", file, errno);
    }
  }
  return text;
}

// The store as the file holds it; an absent file is an empty store.
Json::Value LoadStore(int dirFd, const std::string& file) {
  StateProblem problem;
  const UniqueFd fd = vakoplatform::OpenStateFile(dirFd, kStoreName, O_RDONLY, kStoreMode, problem);
  if (!fd.Valid()) {
    if (problem.error == ENOENT) {
      return EmptyStore();
    }
    Fail("cannot open " + file + ": " + problem.reason);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    FailErrno("cannot read", file, errno);
  }
  // Measured before a byte is read: a sparse file of gigabytes costs nothing
  // to refuse.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxStoreBytes) {
    Fail(file +
         " is corrupt: " + OverBound("it holds ", static_cast<unsigned long long>(st.st_size)));
  }
  const std::string text = ReadAll(fd.Get(), file, static_cast<std::size_t>(st.st_size));
  if (text.size() > kMaxStoreBytes) {
    Fail(file + " is corrupt: " + OverBound("it holds ", text.size()));
  }
  // The reader takes a NUL for the end of the text and would accept what
  // stands before it.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
    Fail(file + " is corrupt: it holds a NUL byte at offset " + DecimalText(nul));
  }

  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder.settings_["stackLimit"] = kStoreDepth;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  bool parsed;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const Json::Exception& e) {
    // Nesting beyond the reader's stack limit is reported by throwing.
    parsed = false;
    errors = e.what();
  }
  if (!parsed) {
    Fail(file + " is corrupt: " + vakoplatform::FlattenJsonErrors(errors));
  }
  const std::string shape = FormatProblem(root);
  if (!shape.empty()) {
    Fail(file + " is corrupt: " + shape);
  }
  return root;
}

std::string Serialise(const Json::Value& root) {
  // Share names are byte strings, not necessarily UTF-8: written raw they
  // read back byte for byte, where \u escapes would replace invalid bytes.
  return vakoplatform::CompactJsonLine(root, true);
}

void Sync(int fd, const char* action, const std::string& file) {
  if (RetryOnEintr([&] { return ::fsync(fd); }) != 0) {
    FailErrno(action, file, errno);
  }
}

// Removes the temporary file unless it was renamed into place, so a failed
// update leaves no trace.
class TempFileGuard {
 public:
  TempFileGuard(int dirFd, const char* name) noexcept;
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Dismiss() noexcept;

 private:
  int dirFd_;
  const char* name_;  // nullptr once dismissed
};

TempFileGuard::TempFileGuard(int dirFd, const char* name) noexcept : dirFd_(dirFd), name_(name) {}

TempFileGuard::~TempFileGuard() {
  if (name_ != nullptr) {
    ::unlinkat(dirFd_, name_, 0);
  }
}

void TempFileGuard::Dismiss() noexcept { name_ = nullptr; }

// Creates the temporary file exclusively, so that what sits at its name is
// never followed or truncated. Whatever does sit there is stale: only the
// holder of the lock writes this name, and we hold it now. It is removed
// once, relative to the directory and without following it (unlinkat never
// follows the last component, and leaves a directory alone).
UniqueFd CreateTemp(int dirFd, const std::string& file) {
  for (bool retried = false;; retried = true) {
    StateProblem problem;
    UniqueFd fd = vakoplatform::OpenStateFile(dirFd, kTempName, O_WRONLY | O_CREAT | O_EXCL,
                                              kStoreMode, problem);
    if (fd.Valid()) {
      return fd;
    }
    if (problem.error != EEXIST || retried) {
      Fail("cannot create " + file + ": " + problem.reason);
    }
    if (::unlinkat(dirFd, kTempName, 0) != 0 && errno != ENOENT) {
      if (errno == EISDIR) {
        FailErrno("cannot create", file, EISDIR);
      }
      FailErrno("cannot remove the stale", file, errno);
    }
  }
}

}  // namespace

// Hidden explicitly: a nested class takes its visibility from the exported
// class around it, and the store's inside is nobody's interface.
class __attribute__((visibility("hidden"))) StatusMgr::Impl {
 public:
  Impl();
  void SetShareStatus(const std::string& shareName, int status);

 private:
  std::string dir_;
  std::string storeFile_;
  std::string lockFile_;
  std::string tempFile_;
  UniqueFd dirFd_;    // every file is reached through it, so a later chdir
                      // or a relative VAKO_STATE_DIR cannot move the store
  UniqueFd lockFd_;   // an open file description of our own, so the flock
                      // also excludes other stores of this process
  std::mutex mutex_;  // threads sharing this store share its flock too
};

StatusMgr::Impl::Impl()
    : dir_(vakoplatform::StateDir()),
      storeFile_(InDir(dir_, kStoreName)),
      lockFile_(InDir(dir_, kLockName)),
      tempFile_(InDir(dir_, kTempName)) {
  StateProblem dirProblem;
  dirFd_ = vakoplatform::OpenStateDir(dir_, dirProblem);
  if (!dirFd_.Valid()) {
    Fail("cannot open " + storeFile_ + ": cannot use state directory " + dir_ + ": " +
         dirProblem.reason);
  }
  std::string problem;
  lockFd_ = vakoplatform::OpenPrivateLockFile(dirFd_.Get(), kLockName, problem);
  if (!lockFd_.Valid()) {
    Fail("cannot open " + lockFile_ + ": " + problem);
  }
  LoadStore(dirFd_.Get(), storeFile_);
}

void StatusMgr::Impl::SetShareStatus(const std::string& shareName, int status) {
  const std::lock_guard<std::mutex> threadLock(mutex_);
  int lockError = 0;
  const ExclusiveFlock fileLock(lockFd_.Get(), vakoplatform::kLockWaitBound, lockError);
  if (lockError == ETIMEDOUT) {
    throw std::runtime_error("status store busy: " + vakoplatform::LockWaitExceeded(lockFile_));
  }
  if (lockError != 0) {
    FailErrno("cannot lock", lockFile_, lockError);
  }

  // Read under the lock: another writer may have changed the file since
  // this store was opened.
  Json::Value root = LoadStore(dirFd_.Get(), storeFile_);
  Json::Value entry(Json::objectValue);
  entry[kStatusKey] = status;
  entry[kTimeKey] = static_cast<Json::Int64>(std::time(nullptr));
  root[kSharesKey][shareName] = std::move(entry);  // length-aware: any bytes
  const std::string text = Serialise(root);
  // What the next reader would refuse is not written.
  if (text.size() > kMaxStoreBytes) {
    Fail("cannot update " + storeFile_ + ": " + OverBound("the store would hold ", text.size()));
  }

  UniqueFd temp = CreateTemp(dirFd_.Get(), tempFile_);
  TempFileGuard tempGuard(dirFd_.Get(), kTempName);
  if (const int error = vakoplatform::WriteAll(temp.Get(), text); error != 0) {
    FailErrno("cannot write", tempFile_, error);
  }
  Sync(temp.Get(), "cannot flush", tempFile_);
  const int closeError = temp.Close();
  if (closeError != 0) {
    FailErrno("cannot write", tempFile_, closeError);
  }
  if (::renameat(dirFd_.Get(), kTempName, dirFd_.Get(), kStoreName) != 0) {
    FailErrno("cannot replace", storeFile_, errno);
  }
  tempGuard.Dismiss();
  // Makes the rename itself survive a crash. File systems that cannot sync
  // a directory say EINVAL; there is nothing more to do on them.
  if (RetryOnEintr([&] { return ::fsync(dirFd_.Get()); }) != 0 && errno != EINVAL) {
    Fail("replaced " + storeFile_ + " but cannot flush " + dir_ +
         ", so the update may not survive a crash: " + std::strerror(errno));
  }
}

// The members leave errno as they found it: a caller that logs its own errno
// next must not see the store's probing of files that do not exist yet.
namespace {
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};
}  // namespace

StatusMgr::StatusMgr()
    : impl_([] {
        const ErrnoKeeper keep;
        return std::make_unique<Impl>();
      }()) {}

StatusMgr::~StatusMgr() {
  const ErrnoKeeper keep;
  impl_.reset();
}

void StatusMgr::SetShareStatus(const std::string& shareName, int status) {
  const ErrnoKeeper keep;
  impl_->SetShareStatus(shareName, status);
}

}  // namespace fileindex
}  // namespace vakotrovik
