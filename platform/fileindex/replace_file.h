// Replacing a file of the state directory whole: the new text is written to
// a temporary file, flushed and renamed over the old one, so a reader sees
// the old file or the new one, never a part of either.
#pragma once

#include <string>

namespace vakotrovik {
namespace fileindex {

// The names of one replacement: the file and its temporary file, in the
// state directory and as messages give them.
struct Replacement {
  const char* name;
  const char* tempName;
  std::string path;
  std::string tempPath;
};

// Makes the file `what.name` of the directory `dirFd` hold `text`: creates
// `what.tempName` exclusively (removing once, without following it, what a
// writer that died left there; a directory there is left alone), writes and
// flushes it, and renames it over the file. The caller must hold the lock
// that gives it the temporary name. The rename is not yet durable: SyncDir
// makes it so. Throws std::runtime_error("<prefix>cannot <action> <path>:
// <cause>"); the file then holds what it held and the temporary file is gone.
void ReplaceFile(int dirFd, const Replacement& what, const std::string& text, const char* prefix);

// Flushes the directory `dirFd`, so that renames in it survive a crash;
// `errno` of the failure, or 0. File systems that cannot sync a directory
// say EINVAL, which counts as done.
int SyncDir(int dirFd) noexcept;

}  // namespace fileindex
}  // namespace vakotrovik
