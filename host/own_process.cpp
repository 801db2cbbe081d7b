// Telling the host's own process from a plug-in's child; see own_process.h.
#include "own_process.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace vakohost {
namespace {

pid_t hostPid = 0;
std::atomic<bool> forked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads it");

void MarkChild() { forked.store(true, std::memory_order_relaxed); }

}  // namespace

void RememberHostProcess() {
  hostPid = getpid();
  // Should it fail (out of memory at start), children go unmarked and only
  // the paths that ask the kernel tell them apart.
  static_cast<void>(pthread_atfork(nullptr, nullptr, MarkChild));
}

bool InHostProcess() { return !forked.load(std::memory_order_relaxed); }

bool SurelyInHostProcess() { return InHostProcess() && getpid() == hostPid; }

}  // namespace vakohost
