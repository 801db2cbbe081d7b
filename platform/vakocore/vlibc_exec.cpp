// Program launch of libvakocore: the public calls, their checks and
// results. The program is started with posix_spawn, whose child holds the
// calling thread until it has executed the program or failed to (vfork
// semantics), so the outcome is known when posix_spawn returns: the launch
// waits for no descriptor that another thread's fork could copy and keep
// open. What the new process does is a SpawnRequest (spawn_request.h); a
// launch without waiting adds an intermediate process (detached_launch.h);
// where a vfork runs as a plain fork, the fork-and-pipe way stands in for
// posix_spawn (fork_exec.h).
#include "vakocore/vlibc_exec.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

#include "detached_launch.h"
#include "reap.h"
#include "spawn_request.h"
#include "support/vako_root.h"

namespace {

using vakocore::SpawnRequest;

constexpr int kKnownFlags = VLIBC_EXEC_STDIN_NULL | VLIBC_EXEC_STDOUT_NULL |
                            VLIBC_EXEC_STDERR_NULL | VLIBC_EXEC_CLOSE_FDS | VLIBC_EXEC_NOWAIT |
                            VLIBC_EXEC_SETSID;
constexpr std::size_t kMaxArgs = 1024;

// The result of one launch: a status, or the errno of why there is none.
struct Outcome {
  int status;
  int error;
};

Outcome Failure(int error) { return Outcome{-1, error}; }

Outcome LaunchAndWait(const SpawnRequest& request, const char* file, char* const* argv) {
  pid_t pid = -1;
  if (const int error = request.Spawn(pid, file, argv, environ, false); error != 0) {
    return Failure(error);
  }
  int status = 0;
  if (const int error = vakocore::Reap(pid, status); error != 0) {
    return Failure(error);
  }
  return Outcome{vakocore::ExitStatusOf(status), 0};
}

Outcome Launch(const char* path, int flags, const char* const* args) {
  if (path == nullptr || path[0] != '/' || (flags & ~kKnownFlags) != 0 || args == nullptr) {
    return Failure(EINVAL);
  }
  std::size_t count = 0;
  while (args[count] != nullptr) {
    if (++count > kMaxArgs) {
      return Failure(EINVAL);
    }
  }

  const std::string file = vakoplatform::UnderVakoRoot(path);
  std::vector<char*> argv;
  argv.reserve(count + 2);
  // posix_spawn's prototype predates const; it does not write to the strings.
  argv.push_back(const_cast<char*>(path));
  for (std::size_t i = 0; i < count; ++i) {
    argv.push_back(const_cast<char*>(args[i]));
  }
  argv.push_back(nullptr);

  int error = 0;
  const SpawnRequest* request = SpawnRequest::For(flags, error);
  if (request == nullptr) {
    return Failure(error);
  }
  if ((flags & VLIBC_EXEC_NOWAIT) != 0) {
    error = vakocore::LaunchDetached(*request, file.c_str(), argv.data());
    return error != 0 ? Failure(error) : Outcome{0, 0};
  }
  return LaunchAndWait(*request, file.c_str(), argv.data());
}

// The public result: -1 with errno, or the status with errno as on entry.
int Finish(const Outcome& outcome, int entryErrno) {
  if (outcome.error != 0) {
    errno = outcome.error;
    return -1;
  }
  errno = entryErrno;
  return outcome.status;
}

Outcome LaunchNoThrow(const char* path, int flags, const char* const* args) {
  try {
    return Launch(path, flags, args);
  } catch (...) {
    // Only allocation can throw here.
    return Failure(ENOMEM);
  }
}

}  // namespace

extern "C" int VLIBCExecl(const char* path, int flags, ...) {
  const int entryErrno = errno;
  std::vector<const char*> args;
  try {
    args.reserve(kMaxArgs + 2);
  } catch (...) {
    return Finish(Failure(ENOMEM), entryErrno);
  }
  // With the room reserved, collecting the arguments cannot throw while the
  // va_list is open.
  bool tooMany = false;
  va_list ap;
  va_start(ap, flags);
  for (;;) {
    const char* arg = va_arg(ap, const char*);
    if (arg == nullptr) {
      break;
    }
    if (args.size() == kMaxArgs) {
      tooMany = true;
      break;
    }
    args.push_back(arg);
  }
  va_end(ap);
  if (tooMany) {
    return Finish(Failure(EINVAL), entryErrno);
  }
  args.push_back(nullptr);
  return Finish(LaunchNoThrow(path, flags, args.data()), entryErrno);
}

extern "C" int VLIBCExecv(const char* path, int flags, const char* const* args) {
  const int entryErrno = errno;
  return Finish(LaunchNoThrow(path, flags, args), entryErrno);
}
