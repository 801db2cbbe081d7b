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

#if defined(__SANITIZE_ADDRESS__)
#define VAKO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VAKO_LEAK_CHECKED 1
#endif
#endif

#ifdef VAKO_LEAK_CHECKED
// The leak checker asks this before it judges a process that exits. A
// child of the plug-in's that exits holds a copy of the host's heap whose
// owners it never returns to: what it leaves is not the host's leak.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the checker's name
extern "C" int __lsan_is_turned_off() { return vakohost::InHostProcess() ? 0 : 1; }
#endif
