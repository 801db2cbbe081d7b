// The file-index library's status store: one status per share, persisted in
// the platform's state directory.
//
// Where: the file "share_status.json" in the directory named by the
// environment variable VAKO_STATE_DIR (default "/var/lib/vako"), guarded by
// "share_status.lock" beside it.
#pragma once

#include <memory>
#include <string>

#include "fileindex/export.h"

namespace vakotrovik {
namespace fileindex {

// Every member is out of line and the layout is one opaque pointer, so a
// client compiled against this header keeps working whatever the store does
// inside.
class FILEINDEX_API StatusMgr {
 public:
  // Opens the store. Throws std::runtime_error naming the file when the state
  // directory is missing or unusable, or the store file is unreadable or not
  // a valid store.
  StatusMgr();
  // Releases the store; never throws.
  ~StatusMgr();

  StatusMgr(const StatusMgr&) = delete;
  StatusMgr& operator=(const StatusMgr&) = delete;

  // Records `status` for the share `shareName`, with the current time, as one
  // atomic replacement of the store file under an exclusive lock, so that
  // concurrent writers in any thread or process lose no update. Throws
  // std::runtime_error when the write fails; the file then holds what it held
  // before.
  void SetShareStatus(const std::string& shareName, int status);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fileindex
}  // namespace vakotrovik
