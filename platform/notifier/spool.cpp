// The notification spool: appending whole records under a lock.
#include "spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "support/json_text.h"
#include "support/retry.h"
#include "support/state_dir.h"
#include "support/unique_fd.h"
#include "support/write_all.h"

namespace notifier {

using vakoplatform::RetryOnEintr;

namespace {

constexpr char kSpoolName[] = "notifications.jsonl";

// Opens the spool for appending, creating it 0644 whatever the umask.
int OpenSpool(const std::string& path) {
  // Read access too: the last byte tells whether a torn line needs ending.
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY;
  // Another sender may create or a cleaner remove the file between the two
  // opens; a few rounds settle either race.
  for (int round = 0; round < 3; ++round) {
    const int created =
        RetryOnEintr([&] { return open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644); });
    if (created >= 0) {
      static_cast<void>(fchmod(created, 0644));
      return created;
    }
    if (errno != EEXIST) {
      return -1;
    }
    const int existing = RetryOnEintr([&] { return open(path.c_str(), kFlags); });
    if (existing >= 0 || errno != ENOENT) {
      return existing;
    }
  }
  return -1;
}

}  // namespace

DeliveryError::DeliveryError(const std::string& action, const std::string& path, int error)
    : DeliveryError(action, path, std::string(std::strerror(error))) {}

DeliveryError::DeliveryError(const std::string& action, const std::string& path,
                             const std::string& reason)
    : std::runtime_error("cannot " + action + " " + path + ": " + reason) {}

std::string SpoolPath() { return vakoplatform::InDir(vakoplatform::StateDir(), kSpoolName); }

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

void Deliver(const std::string& path, std::string line) {
  // Closing the spool also releases its flock.
  const vakoplatform::UniqueFd spool(OpenSpool(path));
  if (!spool.Valid()) {
    throw DeliveryError("open", path, errno);
  }
  struct stat info {};
  if (fstat(spool.Get(), &info) != 0) {
    throw DeliveryError("inspect", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw DeliveryError("append to", path, "not a regular file");
  }
  if (RetryOnEintr([&] { return flock(spool.Get(), LOCK_EX); }) != 0) {
    throw DeliveryError("lock", path, errno);
  }
  // Only now, under the lock, is the end of the file ours.
  if (fstat(spool.Get(), &info) != 0) {
    throw DeliveryError("inspect", path, errno);
  }
  const off_t end = info.st_size;
  if (end > 0) {
    char last = '\n';
    if (pread(spool.Get(), &last, 1, end - 1) == 1 && last != '\n') {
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
