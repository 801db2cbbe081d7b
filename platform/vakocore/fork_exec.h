// The launch by fork and exec, for where a vfork runs as a plain fork
// (qemu-user, valgrind): there posix_spawn cannot tell a failed exec from a
// started program, so the new process is made with fork and reports a failed
// exec through a close-on-exec pipe, the one way such a failure can be seen
// without shared memory.
#pragma once

#include <sys/types.h>

#include "vakocore/vlibc_exec.h"

namespace vakocore {

// The flag that puts each standard stream of the program, 0 to 2, on /dev/null.
constexpr int kNullFlags[3] = {VLIBC_EXEC_STDIN_NULL, VLIBC_EXEC_STDOUT_NULL,
                               VLIBC_EXEC_STDERR_NULL};

// Whether posix_spawn here sees the errno of a failed exec, which needs the
// new process to share the caller's memory until it executes. Asked once,
// by spawning a program that cannot exist; to be asked first in the caller.
bool SpawnReportsExecErrors();

// fork without the caller's atfork handlers, which are free to lock and
// allocate and so must not run in a copy of a multi-threaded process. Every
// signal stays blocked in the calling thread across it, so that no handler of
// the caller ever runs in the new process, which starts with all of them
// blocked and sets its own mask; the caller gets its mask back. Returns as
// fork does, errno set on -1.
pid_t ForkBlockingSignals();

// What posix_spawn does with a request for `flags`, by fork and exec: 0 with
// the new process in `pid`, or the errno of why the program does not run
// (the new process is then reaped). `alone`: the caller has one thread.
int ForkAndExec(int flags, pid_t& pid, const char* file, char* const* argv, char* const* envp,
                bool alone);

}  // namespace vakocore
