// The file-index service's event handler.
//
// Handles: "index_crashed" (the index of a share is broken): logs one error
// line, records status 3 for the share in the file-index status store, and
// has the notification program tell the administrators.
// Touches: syslog, the status store of libfileindex, one launch of
// /usr/vako/bin/vakokronotify through libvakocore, and the caller's errno.
// Every event must carry its full path as the string member "path".
// Keeps no state between calls and catches nothing.
#include <memory>
#include <string>

#include "common/common.h"
#include "common/local.h"
#include "event_handler/handler.h"
#include "event_handler/log.h"
#include "fileindex/share_path.h"
#include "fileindex/status_mgr.h"
#include "vakocore/vlibc_exec.h"

namespace {

constexpr char kPathKey[] = "path";
constexpr char kIndexCrashedEvent[] = "index_crashed";

// The status by which the store records a crashed index.
constexpr int kStatusIndexCrashed = 3;

constexpr char kNotifierPath[] = "/usr/vako/bin/vakokronotify";
// Detached, stdio on /dev/null, no inherited descriptors, own session: the
// notifier must neither block nor share anything of the service.
constexpr int kNotifierFlags = 187;

void HandleIndexCrashed(const std::string& shareName) {
  VAKO_SYSLOG(LOG_ERR, "index crashed, share=%s", shareName.c_str());
  {
    // The store lives only for the write and is closed before the notifier
    // runs, so the notifier never waits on our lock.
    const auto store = std::make_shared<vakotrovik::fileindex::StatusMgr>();
    store->SetShareStatus(shareName, kStatusIndexCrashed);
  }
  // A notification that cannot be sent must not undo what is recorded; the
  // result is deliberately not read.
  static_cast<void>(VLIBCExecl(kNotifierPath, kNotifierFlags, "-c", "VAKO.Trovik.Application", "-b",
                               "true", "-e", "false", "@administrators", "app:displayname",
                               "error:index_db_corrupt",
                               "<a data-vako-app=\"VAKO.Trovik.Application\" "
                               "data-vako-fn=\"preference\">",
                               "</a>", static_cast<const char*>(nullptr)));
}

}  // namespace

extern "C" void Handler(const std::string& event, const Json::Value& data) {
  std::string fullPath;
  std::string shareName;
  std::string sharePath;
  vakotrovik::local::GetJsonValue<std::string>(fullPath, data, kPathKey, true);
  vakotrovik::fileindex::GetShareNamePathByFullPath(shareName, sharePath, fullPath);
  if (event != kIndexCrashedEvent) {
    return;
  }
  HandleIndexCrashed(shareName);
}
