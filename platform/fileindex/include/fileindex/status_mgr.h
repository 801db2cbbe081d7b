// The file-index library's status store: one status per share, persisted in
// the platform's state directory.
//
// Where: the file "share_status.json" in the directory named by the
// environment variable VAKO_STATE_DIR (unset or empty: "/var/lib/vako"),
// guarded by "share_status.lock" beside it, which is private to the store's
// user (mode 0600), since whoever can open it can hold up every update. An
// update writes "share_status.json.tmp" there and renames it over the store
// file. The directory and these files follow the state directory's rule:
// the directory is no symbolic link, belongs to the effective user and
// nobody else may write to it, sticky or not; each file is a regular file of
// the effective user with one link that nobody else may write to. What
// breaks the rule is refused, never adopted or changed.
//
// Format: one JSON object on one line,
//   {"shares":{"music":{"status":3,"time":1766400000}}}
// "shares" maps each share name to its entry, which holds nothing but
// "status", the int last set, and "time", the moment it was set, in whole
// seconds since the epoch. The member names are the share names byte for
// byte, NUL bytes included (NUL and other control bytes written as \u
// escapes, every other byte raw, so a name that is not UTF-8 reads back
// unchanged with jsoncpp; read keys with the length-aware calls). A share
// name has 1 to 255 bytes, and a store holds at most 1024 shares, so that
// nobody can fill it for everyone or make each update slow. Top-level
// members other than "shares" are kept by updates. A file that is not such
// an object is corrupt, and so is one larger than 16 MiB, one with a NUL
// byte, or one whose values nest more than four deep (the top level,
// "shares", an entry, its numbers).
//
// The lock: an update takes an flock of the lock file, and when the file at
// the lock's name is no longer the one locked (removed or replaced
// meanwhile) it lets go and locks the new one. Threads of one process wait
// for each other without polling; the lock is held only for reading what
// changed, writing and renaming.
#pragma once

#include <memory>
#include <string>

#include "fileindex/export.h"

namespace vakotrovik {
namespace fileindex {

// Every member is out of line and the layout is one opaque pointer, so a
// client compiled against this header keeps working whatever the store does
// inside. Every member leaves the caller's errno as it found it.
class FILEINDEX_API StatusMgr {
 public:
  // Opens the store: the state directory must be a directory we may write
  // to and the rule's; the lock file is created if need be; an existing
  // store file must be a readable, valid store (an absent one is an empty
  // store). No descriptor of the store is ever 0, 1 or 2, so with those
  // closed no write to a standard stream reaches its files. Throws
  // std::runtime_error naming the directory or file and the cause, e.g.
  // "status store: /x/share_status.json is corrupt: ...", and then holds no
  // descriptor. A child of fork() must open a store of its own, since a
  // copy shares its lock with the parent's.
  StatusMgr();
  // Releases the store; never throws.
  ~StatusMgr();

  StatusMgr(const StatusMgr&) = delete;
  StatusMgr& operator=(const StatusMgr&) = delete;

  // Records `status` for the share `shareName` (1 to 255 bytes, any bytes),
  // with the current time, as one atomic replacement of the store file under
  // an exclusive lock, after making sure it starts from what the file holds
  // now, so that concurrent writers in any thread or process lose no update
  // and other shares are kept. Safe to call from several threads. Waits for
  // the lock at most 10 seconds, then throws std::runtime_error("status
  // store busy: <lock file> stayed locked for 10 s"). Whatever is found at
  // the temporary file's name is a leftover and is removed without being
  // followed, but for a directory. Throws std::runtime_error naming the file
  // and the cause when the update fails (the store file corrupt, the
  // temporary file not creatable, e.g. a directory in its place, which is
  // left alone, or not writable, or the store grown past its bound of 16 MiB:
  // "cannot update ..."); the store file then holds what it held before and
  // no temporary file of ours is left. An empty name ("status store: cannot
  // update <file>: the share name is empty (the path lies in no share)"), a
  // longer one, and a new share for a store that holds 1024 already are
  // refused the same way, without waiting for the lock. The new file and its
  // name are flushed to disk before the call returns. One exception: when
  // only the final flush of the directory fails, the update is already in
  // place but may not survive a crash; the message says so.
  void SetShareStatus(const std::string& shareName, int status);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fileindex
}  // namespace vakotrovik
