// Program launch of the core library "libvakocore.so.6".
//
// Programs are started directly (never through a shell) from an absolute
// path. When the environment variable VAKO_ROOT is set, an absolute path is
// resolved below that directory instead of "/", so a development tree can
// stand in for the installed system.
#pragma once

#if defined(VAKOCORE_BUILDING)
#define VAKOCORE_API __attribute__((visibility("default")))
#else
#define VAKOCORE_API
#endif

// Bits of the flags word. The values are part of the library's interface.
enum : int {
  VLIBC_EXEC_STDIN_NULL = 0x01,   // the program's stdin reads /dev/null
  VLIBC_EXEC_STDOUT_NULL = 0x02,  // the program's stdout goes to /dev/null
  VLIBC_EXEC_STDERR_NULL = 0x08,  // the program's stderr goes to /dev/null
  VLIBC_EXEC_CLOSE_FDS = 0x10,    // every other descriptor is closed
  VLIBC_EXEC_NOWAIT = 0x20,       // return once the program runs; it is
                                  // reparented, so the caller never reaps it
  VLIBC_EXEC_SETSID = 0x80,       // the program runs in a session of its own
  // 0x04 and 0x40 are reserved: a flags word holding them is refused.
};

// The notifier's usual launch: detached, silent, sharing nothing.
// 0xBB = 187.
enum : int {
  VLIBC_EXEC_DETACHED = VLIBC_EXEC_STDIN_NULL | VLIBC_EXEC_STDOUT_NULL |
                        VLIBC_EXEC_STDERR_NULL | VLIBC_EXEC_CLOSE_FDS |
                        VLIBC_EXEC_NOWAIT | VLIBC_EXEC_SETSID,
};

extern "C" {

// Launches `path` with the argument list that follows `flags`, ended by a
// null pointer; the program's argv[0] is `path`. With VLIBC_EXEC_NOWAIT it
// returns 0 once the program has been executed; otherwise it waits and
// returns the program's exit status (128 + the signal number when a signal
// ended it). Returns -1 with errno set when the program cannot be started:
// EINVAL for a relative path or a reserved flag bit, or the error of the
// failed exec (ENOENT, EACCES, ...).
VAKOCORE_API int VLIBCExecl(const char* path, int flags, ...);

// The same with the arguments as a null-terminated array (argv[0] excluded).
VAKOCORE_API int VLIBCExecv(const char* path, int flags, const char* const* args);

}  // extern "C"
