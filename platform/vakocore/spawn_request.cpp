// What the new process does before it executes the program.
#include "spawn_request.h"

#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signal calls

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "fork_exec.h"
#include "vakocore/vlibc_exec.h"

namespace vakocore {
namespace {

constexpr char kDevNull[] = "/dev/null";

// The known flag bits, each given one bit of a request's index.
constexpr int kFlagBits[] = {VLIBC_EXEC_STDIN_NULL, VLIBC_EXEC_STDOUT_NULL, VLIBC_EXEC_STDERR_NULL,
                             VLIBC_EXEC_CLOSE_FDS,  VLIBC_EXEC_NOWAIT,      VLIBC_EXEC_SETSID};
constexpr unsigned kRequests = 1U << (sizeof kFlagBits / sizeof kFlagBits[0]);

unsigned IndexOf(int flags) {
  unsigned index = 0;
  for (unsigned bit = 0; bit < sizeof kFlagBits / sizeof kFlagBits[0]; ++bit) {
    if ((flags & kFlagBits[bit]) != 0) {
      index |= 1U << bit;
    }
  }
  return index;
}

// Every signal, the C library's own included. sigfillset leaves out the two
// real-time signals glibc keeps for its threads and sigaddset refuses them,
// and posix_spawn sets those to SIG_IGN in the new process unless asked for
// their default, so the program would start with them ignored. No public
// call names them, so the set is filled whole: on Linux a sigset_t is a
// mask with one bit for each signal.
void FillWithEverySignal(sigset_t& set) { std::memset(&set, 0xff, sizeof set); }

}  // namespace

// The requests made so far, freed when the library is unloaded (or the
// process ends), so that a caller that loads and unloads it leaks nothing.
class RequestCache {
 public:
  RequestCache() = default;
  ~RequestCache() {
    for (std::atomic<SpawnRequest*>& slot : slots_) {
      delete slot.exchange(nullptr);
    }
  }
  RequestCache(const RequestCache&) = delete;
  RequestCache& operator=(const RequestCache&) = delete;

  std::atomic<SpawnRequest*>& Slot(unsigned index) { return slots_[index]; }

 private:
  std::atomic<SpawnRequest*> slots_[kRequests] = {};
};

namespace {
RequestCache gRequests;
}  // namespace

const SpawnRequest* SpawnRequest::For(int flags, int& error) {
  std::atomic<SpawnRequest*>& slot = gRequests.Slot(IndexOf(flags));
  if (SpawnRequest* made = slot.load(std::memory_order_acquire); made != nullptr) {
    error = 0;
    return made;
  }
  std::unique_ptr<SpawnRequest> request(new (std::nothrow) SpawnRequest());
  if (request == nullptr) {
    error = ENOMEM;
    return nullptr;
  }
  if ((error = request->Prepare(flags)) != 0) {
    return nullptr;
  }
  SpawnRequest* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, request.get(), std::memory_order_acq_rel)) {
    return expected;  // another thread made the same one first; ours goes
  }
  return request.release();
}

SpawnRequest::~SpawnRequest() {
  if (haveActions_) {
    posix_spawn_file_actions_destroy(&actions_);
  }
  if (haveAttributes_) {
    posix_spawnattr_destroy(&attributes_);
  }
}

// Returns 0, or the errno of why the request cannot be built.
int SpawnRequest::Prepare(int flags) {
  flags_ = flags;
  // Asked here, in the caller: the intermediate process of a detached
  // launch may be a copy of a multi-threaded process, where the guard of a
  // first-time initialisation may be held by a thread that is not there.
  spawnReportsExecErrors_ = SpawnReportsExecErrors();
  if (const int error = posix_spawnattr_init(&attributes_); error != 0) {
    return error;
  }
  haveAttributes_ = true;
  if (const int error = posix_spawn_file_actions_init(&actions_); error != 0) {
    return error;
  }
  haveActions_ = true;

  // Every signal at its default action and none blocked, whatever the
  // caller ignores or blocks.
  sigset_t all;
  sigset_t none;
  FillWithEverySignal(all);
  sigemptyset(&none);
  int spawnFlags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if ((flags & VLIBC_EXEC_SETSID) != 0) {
    spawnFlags |= POSIX_SPAWN_SETSID;
  }
  // The setters only fill in the structure, with flags the C library
  // knows: none of them fails.
  // GCOVR_EXCL_START
  if (const int error = posix_spawnattr_setsigdefault(&attributes_, &all); error != 0) {
    return error;
  }
  if (const int error = posix_spawnattr_setsigmask(&attributes_, &none); error != 0) {
    return error;
  }
  if (const int error = posix_spawnattr_setflags(&attributes_, static_cast<short>(spawnFlags));
      error != 0) {
    return error;
  }
  // GCOVR_EXCL_STOP

  // One /dev/null for all the requested streams. Opening it closes the
  // target first and moves the file there when it opened elsewhere, so a
  // standard descriptor the caller has closed stays closed unless asked for.
  int null = -1;
  for (int target = 0; target < 3; ++target) {
    if ((flags & kNullFlags[target]) == 0) {
      continue;
    }
    const int error = null < 0
                          ? posix_spawn_file_actions_addopen(&actions_, target, kDevNull, O_RDWR, 0)
                          : posix_spawn_file_actions_adddup2(&actions_, null, target);
    if (error != 0) {
      return error;
    }
    if (null < 0) {
      null = target;
    }
  }
  if ((flags & VLIBC_EXEC_CLOSE_FDS) != 0) {
    if (const int error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3); error != 0) {
      return error;
    }
  }
  return 0;
}

int SpawnRequest::Spawn(pid_t& pid, const char* file, char* const* argv, char* const* envp,
                        bool alone) const {
  if (spawnReportsExecErrors_) {
    return posix_spawn(&pid, file, &actions_, &attributes_, argv, envp);
  }
  return ForkAndExec(flags_, pid, file, argv, envp, alone);
}

}  // namespace vakocore
