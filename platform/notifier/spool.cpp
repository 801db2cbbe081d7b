// The notification spool: appending whole records under a lock.
#include "spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "support/compact_json.h"
#include "support/lock_file.h"
#include "support/retry.h"
#include "support/state_dir.h"
#include "support/state_lock.h"
#include "support/unique_fd.h"
#include "support/write_all.h"

namespace notifier {

using vakoplatform::RetryOnEintr;

namespace {

constexpr char kSpoolName[] = "notifications.jsonl";
constexpr char kLockName[] = "notifications.lock";
constexpr mode_t kSpoolMode = 0644;

// Opens the spool for appending under the state directory's rule, creating
// it 0644 whatever the umask when missing; never through a symbolic link.
vakoplatform::UniqueFd OpenSpool(int dirFd, const std::string& path) {
  // Read access too: the last byte tells whether a torn line needs ending.
  vakoplatform::StateProblem problem;
  vakoplatform::UniqueFd fd = vakoplatform::OpenStateFile(
      dirFd, kSpoolName, O_RDWR | O_APPEND | O_CREAT, kSpoolMode, problem);
  if (!fd.Valid()) {
    throw DeliveryError(problem.error != 0 ? "open" : "append to", path, problem.reason);
  }
  return fd;
}

}  // namespace

DeliveryError::DeliveryError(const std::string& action, const std::string& path, int error)
    : DeliveryError(action, path, std::string(std::strerror(error))) {}

DeliveryError::DeliveryError(const std::string& action, const std::string& path,
                             const std::string& reason)
    : std::runtime_error("cannot " + action + " " + path + ": " + reason) {}

std::string RecordLine(const Request& request) {
  Json::Value record(Json::objectValue);
  record["time"] = Json::Int64{std::time(nullptr)};
  record["pid"] = Json::Int64{getpid()};
  record["app"] = request.app;
  record["bubble"] = request.bubble;
  record["email"] = request.email;
  record["to"] = request.to;
  record["title_key"] = request.titleKey;
  record["message_key"] = request.messageKey;
  record["link_open"] = request.linkOpen ? Json::Value(*request.linkOpen) : Json::Value();
  record["link_close"] = request.linkClose ? Json::Value(*request.linkClose) : Json::Value();
  Json::Value& argv = record["argv"] = Json::Value(Json::arrayValue);
  for (const std::string& arg : request.argv) {
    argv.append(arg);
  }
  return vakoplatform::CompactJsonLine(record, false);
}

void Deliver(std::string line) {
  const std::string dir = vakoplatform::StateDir();
  const std::string path = vakoplatform::InDir(dir, kSpoolName);
  const std::string lockPath = vakoplatform::InDir(dir, kLockName);
  vakoplatform::StateProblem dirProblem;
  const vakoplatform::UniqueFd dirFd = vakoplatform::OpenStateDir(dir, dirProblem);
  if (!dirFd.Valid()) {
    throw DeliveryError("open", path,
                        "cannot use state directory " + dir + ": " + dirProblem.reason);
  }

  // Senders take turns on a lock file of their own rather than on the spool:
  // the spool is readable by all, and any reader could hold a lock on it.
  std::string problem;
  vakoplatform::NamedLockFile lockFile;
  if (!lockFile.Open(dirFd.Get(), kLockName, problem)) {
    throw DeliveryError("open", lockPath, problem);
  }
  int lockError = 0;
  const vakoplatform::NamedLockHold lock(lockFile, vakoplatform::kLockWaitBound, lockError,
                                         problem);
  if (lockError == ETIMEDOUT) {
    throw std::runtime_error("spool busy: " + vakoplatform::LockWaitExceeded(lockPath));
  }
  if (lockError < 0) {
    throw DeliveryError("open", lockPath, problem);
  }
  if (lockError != 0) {
    throw DeliveryError("lock", lockPath, lockError);
  }

  // Only now, under the lock, is the end of the file ours.
  const vakoplatform::UniqueFd spool = OpenSpool(dirFd.Get(), path);
  struct stat info {};
  if (fstat(spool.Get(), &info) != 0) {
    throw DeliveryError("inspect", path, errno);
  }
  const off_t end = info.st_size;
  if (end > 0) {
    // Kept when nothing is read: a spool cut short since needs no line end.
    char last = '\n';
    // A last byte that cannot be read may be a torn line's, which would
    // swallow the record: the delivery fails rather than guess.
    if (RetryOnEintr([&] { return pread(spool.Get(), &last, 1, end - 1); }) < 0) {
      throw DeliveryError("read", path, errno);
    }
    if (last != '\n') {
      line.insert(line.begin(), '\n');
    }
  }
  if (const int error = vakoplatform::WriteAll(spool.Get(), line); error != 0) {
    // A partial line would corrupt the next record too: take it back. If
    // even that fails, the next sender ends the torn line before its own;
    // the write error stays the one reported.
    if (ftruncate(spool.Get(), end) == 0) {
      throw DeliveryError("write to", path, error);
    }
    throw DeliveryError("write to", path,
                        std::string(std::strerror(error)) + " (a partial record is left)");
  }
  if (RetryOnEintr([&] { return fsync(spool.Get()); }) != 0) {
    throw DeliveryError("sync", path, errno);
  }
}

}  // namespace notifier
