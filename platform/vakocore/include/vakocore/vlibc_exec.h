// Program launch of the core library "libvakocore.so.6".
//
// Programs are started directly (never through a shell) from an absolute
// path. When the environment variable VAKO_ROOT is set, an absolute path is
// resolved below that directory instead of "/", so a development tree can
// stand in for the installed system.
//
// What the program gets:
// - argv[0] is `path` exactly as given (not the VAKO_ROOT-resolved file),
//   followed by the arguments unchanged; no shell sees them, so quotes, "$"
//   and spaces carry no meaning.
// - The caller's environment, working directory, umask, user and session
//   (unless VLIBC_EXEC_SETSID) and every descriptor not marked close-on-exec
//   (unless VLIBC_EXEC_CLOSE_FDS).
// - An empty signal mask and every signal at its default action, whatever the
//   caller blocks, ignores or handles: a service that ignores SIGPIPE or SIGCHLD
//   must not pass that on to the programs it starts.
//
// What the caller keeps: its signal dispositions, its signal mask (blocked in
// the calling thread only for the instant of the launch), its descriptors (a
// call leaves none open, and none of its own ever sits on 0, 1 or 2, so a
// caller running with them closed finds them still closed) and, on success,
// its errno value. The functions may be called from
// several threads at once; each call reaps only the processes it created and
// installs no signal handler. A call waits for nothing but its own processes:
// a fork by another thread of the caller during the call does not delay it.
//
// VAKO_ROOT is read with secure_getenv: it is ignored in a set-user-ID or
// set-group-ID process, which must not be redirected by its caller's
// environment. A root with trailing slashes is used as if it had none; an
// empty VAKO_ROOT means "/". A relative root is taken from the working
// directory, like any relative path.
#pragma once

#include "vakocore/export.h"

// Bits of the flags word. The values are part of the library's interface.
enum : int {
  // The program's standard input is /dev/null opened for reading and writing.
  VLIBC_EXEC_STDIN_NULL = 0x01,
  // The program's standard output is /dev/null.
  VLIBC_EXEC_STDOUT_NULL = 0x02,
  // The program's standard error is /dev/null.
  VLIBC_EXEC_STDERR_NULL = 0x08,
  // The program inherits descriptors 0, 1 and 2 only; every other descriptor
  // of the caller, close-on-exec or not, is closed in the program. A standard
  // descriptor the caller has closed stays closed unless one of the *_NULL
  // bits above opens it on /dev/null.
  VLIBC_EXEC_CLOSE_FDS = 0x10,
  // Return 0 as soon as the program has been executed, without waiting for
  // it. A failed exec is still reported. The program is started from a
  // short-lived intermediate process that the call reaps, so the program is
  // orphaned at once and, like every orphan, adopted by the nearest ancestor
  // that is a child subreaper (prctl PR_SET_CHILD_SUBREAPER), or else by init
  // of the PID namespace. It is therefore never a child, nor a zombie, of the
  // caller, unless the caller itself is that subreaper or init: then the
  // program becomes its child when the call returns, and reaping it is the
  // caller's part, as for every orphan it takes on.
  VLIBC_EXEC_NOWAIT = 0x20,
  // The program calls setsid(): it leads a new session and process group and
  // has no controlling terminal, so job-control signals of the caller's
  // terminal and group never reach it.
  VLIBC_EXEC_SETSID = 0x80,
  // 0x04, 0x40 and every bit above 0x80 are reserved: a flags word holding
  // any of them is refused with EINVAL.
};

// The notifier's usual launch: detached, silent, sharing nothing.
// 0xBB = 187.
enum : int {
  VLIBC_EXEC_DETACHED = VLIBC_EXEC_STDIN_NULL | VLIBC_EXEC_STDOUT_NULL | VLIBC_EXEC_STDERR_NULL |
                        VLIBC_EXEC_CLOSE_FDS | VLIBC_EXEC_NOWAIT | VLIBC_EXEC_SETSID,
};

extern "C" {

// Launches `path` with the argument list that follows `flags`, ended by a
// null pointer; the program's argv[0] is `path`.
//
// Returns:
// - with VLIBC_EXEC_NOWAIT: 0 once the program has been executed;
// - otherwise, after waiting for the program: its exit status (0..255), or
//   128 + the signal number when a signal ended it;
// - -1 with errno set when the program could not be started or waited for:
//   EINVAL  null, empty or relative path, a reserved flag bit, or more than
//           1024 arguments, argv[0] not counted (nothing is started);
//   ENOENT, EACCES, ENOEXEC, ENOTDIR, ELOOP, ENAMETOOLONG, E2BIG, ETXTBSY...
//           the error of the failed exec, or of opening /dev/null or of
//           setsid in the new process (the program never runs);
//   EAGAIN, ENOMEM, EMFILE...
//           no process (or, under an emulator, see below, no pipe) could be
//           created;
//   EIO     (VLIBC_EXEC_NOWAIT) the intermediate process was killed before
//           it could tell whether the program runs;
//   ECHILD  the program was started but its status is lost because the
//           caller lets children be reaped automatically (SIGCHLD ignored)
//           or another part of the caller reaped it first.
// errno keeps its value on entry whenever the call does not return -1.
//
// A failed exec is known because the new process holds the calling thread
// until it has executed the program or ended (vfork semantics), so no other
// process can delay the call, whatever the caller's other threads fork.
// Under an emulator that runs a vfork as a plain fork (qemu-user, valgrind)
// the new process reports a failed exec through a close-on-exec pipe
// instead; there, a child that another thread forks meanwhile, and that does
// not exec, holds the call until it ends or execs.
VAKOCORE_API int VLIBCExecl(const char* path, int flags, ...);

// The same with the arguments as a null-terminated array (argv[0] excluded);
// a null `args` is refused with EINVAL.
VAKOCORE_API int VLIBCExecv(const char* path, int flags, const char* const* args);

}  // extern "C"
