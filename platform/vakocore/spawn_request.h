// What the new process does before it executes the program, as posix_spawn
// attributes and file actions, made once for each set of launch flags.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <memory>

namespace vakocore {

class SpawnRequest {
 public:
  // The request for `flags` (VLIBC_EXEC_* bits, all known), made at its
  // first use and kept for the life of the process, since it never changes:
  // later launches with the same flags allocate nothing and make no system
  // call to prepare. Null, with `error` set to the errno, when it cannot be
  // made.
  static const SpawnRequest* For(int flags, int& error);

  SpawnRequest(const SpawnRequest&) = delete;
  SpawnRequest& operator=(const SpawnRequest&) = delete;

  // Starts `file`; returns 0 with the new process in `pid`, or the errno of
  // why the program does not run (the new process is then already reaped).
  // `alone`: the caller is a process of one thread (a child of fork()),
  // which needs no guard against other threads' descriptors.
  int Spawn(pid_t& pid, const char* file, char* const* argv, char* const* envp, bool alone) const;

  // Whether a new process made here with CLONE_VM|CLONE_VFORK shares the
  // caller's memory until it ends or executes; where it does not (an
  // emulator runs it as a plain fork, and may ignore the stack it is given)
  // only fork makes an intermediate process.
  bool VforkSharesMemory() const { return spawnReportsExecErrors_; }

 private:
  friend class RequestCache;
  friend struct std::default_delete<SpawnRequest>;
  SpawnRequest() = default;
  ~SpawnRequest();
  int Prepare(int flags);

  int flags_ = 0;
  bool spawnReportsExecErrors_ = true;
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool haveAttributes_ = false;
  bool haveActions_ = false;
};

}  // namespace vakocore
