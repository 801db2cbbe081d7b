// Where the stand-ins keep their files, the platform's state directory, and
// the one rule for it: the directory and every file of ours in it belong to
// the effective user and nobody else may write to them, so that no other user
// can plant, replace or link a file there that we would then read, lock or
// append to.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "support/unique_fd.h"

namespace vakoplatform {

// The directory named by VAKO_STATE_DIR, "/var/lib/vako" when the variable
// is unset or empty, without trailing slashes (the root stays "/"), so that
// every file name built from it reads as one path in messages.
std::string StateDir();

// `name` inside the directory `dir` as StateDir gives it: "/x" and "a" make
// "/x/a", "/" and "a" make "/a".
std::string InDir(const std::string& dir, const char* name);

// Why the state directory or a file in it was not opened.
struct StateProblem {
  // The errno of the open (or of the access check), e.g. ENOENT for a
  // missing file; 0 when what was opened breaks the rule.
  int error = 0;
  // The cause as a message gives it after the name: strerror(error), "it is
  // a symbolic link", or the part of the rule broken, e.g. "it belongs to
  // uid 65534, not to uid 0" or "it is writable by its group or by others
  // (mode 1777)".
  std::string reason;
};

// Opens `dir` (as StateDir gives it) as the state directory, with
// O_DIRECTORY|O_NOFOLLOW, and refuses it when it is a symbolic link, belongs
// to another user than the effective one, may be written by its group or by
// others (sticky or not: in a sticky directory they can still create the
// names we use before we do), or when we may not create files in it (judged
// with the effective ids). The way there is judged too, step by step from
// "/" (a relative `dir` from the working directory): every directory on it
// must belong to root or to the effective user and let nobody else change
// its entries, unless it is sticky, as /tmp is, where the entry we pass must
// then be root's or ours; a symbolic link on it must belong to root or to
// us and is followed. Whoever else could change a step could move the state
// directory away or point us at another. A step that cannot be looked at
// refuses the directory with the errno of the look (a missing one reads as
// the open would report it), and so does a working directory that cannot be
// named, for a relative `dir`. The verdict for a sound absolute
// path is kept for the life of the process: only root or the effective user
// can make it unsound later. Holds nothing on failure; `problem` says why,
// e.g. "the directory /srv on its path is writable by its group or by
// others (mode 0777)".
UniqueFd OpenStateDir(const std::string& dir, StateProblem& problem);

// Opens the file `name` of the state directory `dirFd` with `flags`, relative
// to it and never through a symbolic link (O_NOFOLLOW, O_NONBLOCK, O_NOCTTY
// and O_CLOEXEC added, so a FIFO or a terminal is refused rather than waited
// on or adopted), and checks with fstat what it opened: a regular file of the
// effective user with no second link, which neither its group nor others may
// write to. A file that fails is closed again unchanged: never chmod'ed, truncated
// or written. With O_CREAT, a missing
// file is created exclusively and given exactly `mode` whatever the umask,
// while an existing one is opened as it is; with O_CREAT|O_EXCL it is
// exclusive creation as open(2) has it (EEXIST, the umask applies). Holds
// nothing on failure; `problem` says why. `info`, when given, receives what
// fstat said of the file opened.
UniqueFd OpenStateFile(int dirFd, const char* name, int flags, mode_t mode, StateProblem& problem,
                       struct stat* info = nullptr);

// "it belongs to uid <owner>, not to uid <ours>": why a directory or file of
// the stand-ins that another user owns is refused.
std::string ForeignOwner(uid_t owner);

}  // namespace vakoplatform
