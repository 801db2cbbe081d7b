// The host's watch on changes of signals; see signal_watch.h.
#include "signal_watch.h"

#include <dlfcn.h>
#include <pthread.h>
#include <csignal>

#include <atomic>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer runtimes intercept signal functions themselves, so in such builds none of the
// definitions at the end are made. GCC announces a sanitizer by a macro, Clang by __has_feature,
// which needs a nested #if because other preprocessors cannot parse it.
#define VAKO_SIGNAL_WATCH_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VAKO_SIGNAL_WATCH_OFF 1
#endif
#endif

namespace vakohost {

#ifdef VAKO_SIGNAL_WATCH_OFF

void StartSignalWatch() {}

// Without the watch a change would go unseen, so every call answers that there may have been one.
bool TakeSignalChange() { return true; }

// With the answer fixed at true there is nothing to hold back.
HostSignalChanges::HostSignalChanges() = default;

HostSignalChanges::~HostSignalChanges() = default;

#else

namespace {

// Starts true, so the first TakeSignalChange reports a change even if none was noted.
std::atomic<bool> changed{true};
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers change signals too");
// Per thread, so a change made by another thread is still noted while this one holds a
// HostSignalChanges. It is a count so that the objects can nest: with two alive it is 2, and after
// the inner one goes it is 1 and still holds notes back.
thread_local int hostChanging = 0;

}  // namespace

// Several changes between two calls are answered by a single true. Relaxed order is enough, as no
// other data is handed over through the flag.
bool TakeSignalChange() {
  // Read first: the exchange is a locked instruction, paid only on a change.
  // Only the worker takes, one worker at a time, and the others only set:
  // after a true load the exchange finds it true.
  return changed.load(std::memory_order_relaxed) &&  // GCOVR_EXCL_BR_LINE
         changed.exchange(false, std::memory_order_relaxed);
}

// Holds back notes from this thread until the object is destroyed, which must happen on the same
// thread for the count to balance.
HostSignalChanges::HostSignalChanges() { ++hostChanging; }

HostSignalChanges::~HostSignalChanges() { --hostChanging; }

namespace {

void NoteChange() {
  if (hostChanging == 0) {
    changed.store(true, std::memory_order_relaxed);
  }
}

// The next definition of `name` after this program's: the C library's.
template <typename Function>
Function Next(const char* name) {
  // RTLD_NEXT skips this program's own definitions. An ordinary lookup could find the Watched
  // function of the same name, which would then call itself without end.
  void* symbol = dlsym(RTLD_NEXT, name);
  Function function = nullptr;
  static_assert(sizeof(function) == sizeof(symbol), "function and data pointers differ in size");
  // Copied as bytes because C++ supports a cast from a data pointer to a function pointer only
  // conditionally.
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

// One of the C library's functions, found once.
template <typename Function>
class Original {
 public:
  // Being constexpr, it lets the objects below be initialized before any code runs, so a wrapper
  // called from an early constructor already finds its name. Only the pointer is kept, so `name`
  // must outlive the object, as a literal does.
  explicit constexpr Original(const char* name) : name_(name) {}
  // Takes no lock of its own: two threads that both see null both look the name up and store the
  // same address.
  Function Get() {
    Function function = function_.load(std::memory_order_acquire);
    if (function == nullptr) {
      function = Next<Function>(name_);
      function_.store(function, std::memory_order_release);
    }
    return function;
  }

 private:
  const char* name_;
  std::atomic<Function> function_{nullptr};
};

using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);
using SignalFn = sighandler_t (*)(int, sighandler_t);
using MaskFn = int (*)(int, const sigset_t*, sigset_t*);
using SignalNumberFn = int (*)(int);
using InterruptFn = int (*)(int, int);

// Each string must match the assembler label of the wrapper that uses the object, or the call
// would be handed to another function.
Original<SigactionFn> realSigaction("sigaction");
Original<SignalFn> realSignal("signal");
Original<SignalFn> realBsdSignal("bsd_signal");
Original<SignalFn> realSysvSignal("sysv_signal");
Original<SignalFn> realSigset("sigset");
Original<MaskFn> realSigprocmask("sigprocmask");
Original<MaskFn> realPthreadSigmask("pthread_sigmask");
Original<SignalNumberFn> realSighold("sighold");
Original<SignalNumberFn> realSigrelse("sigrelse");
Original<SignalNumberFn> realSigignore("sigignore");
Original<InterruptFn> realSiginterrupt("siginterrupt");

}  // namespace

// Called for the lookups Get stores, not for its results. dlsym is not async-signal-safe while
// sigaction and sigprocmask are, so with the addresses found beforehand a wrapper entered from a
// signal handler only loads a pointer. A newly watched function needs its line here too.
void StartSignalWatch() {
  realSigaction.Get();
  realSignal.Get();
  realBsdSignal.Get();
  realSysvSignal.Get();
  realSigset.Get();
  realSigprocmask.Get();
  realPthreadSigmask.Get();
  realSighold.Get();
  realSigrelse.Get();
  realSigignore.Get();
  realSiginterrupt.Get();
}

#endif

}  // namespace vakohost

#ifndef VAKO_SIGNAL_WATCH_OFF

// The definitions the plug-in binds to, under the C library's names (given
// by the assembler labels, so that no declaration of the library's is
// redefined). Each notes a change, never a question (a null action or
// set), and hands the call on.
extern "C" {

// Declared apart from the definitions because GCC does not accept an assembler label on a function
// definition.
int WatchedSigaction(int number, const struct sigaction* action, struct sigaction* old) noexcept
    __asm__("sigaction");
sighandler_t WatchedSignal(int number, sighandler_t handler) noexcept __asm__("signal");
sighandler_t WatchedBsdSignal(int number, sighandler_t handler) noexcept __asm__("bsd_signal");
sighandler_t WatchedSysvSignal(int number, sighandler_t handler) noexcept __asm__("sysv_signal");
sighandler_t WatchedSigset(int number, sighandler_t handler) noexcept __asm__("sigset");
int WatchedSigprocmask(int how, const sigset_t* set, sigset_t* old) noexcept __asm__("sigprocmask");
int WatchedPthreadSigmask(int how, const sigset_t* set, sigset_t* old) noexcept
    __asm__("pthread_sigmask");
int WatchedSighold(int number) noexcept __asm__("sighold");
int WatchedSigrelse(int number) noexcept __asm__("sigrelse");
int WatchedSigignore(int number) noexcept __asm__("sigignore");
int WatchedSiginterrupt(int number, int interrupt) noexcept __asm__("siginterrupt");

// `sigaction(SIGINT, nullptr, &old)` only asks and leaves the flag alone; with an action it is
// set, whether or not the call then succeeds.
int WatchedSigaction(int number, const struct sigaction* action, struct sigaction* old) noexcept {
  if (action != nullptr) {
    vakohost::NoteChange();
  }
  return vakohost::realSigaction.Get()(number, action, old);
}

// There is no form that only asks: even a call made to learn the old handler installs one, so each
// call is noted.
sighandler_t WatchedSignal(int number, sighandler_t handler) noexcept {
  vakohost::NoteChange();
  return vakohost::realSignal.Get()(number, handler);
}

sighandler_t WatchedBsdSignal(int number, sighandler_t handler) noexcept {
  vakohost::NoteChange();
  return vakohost::realBsdSignal.Get()(number, handler);
}

// Kept apart from signal because the semantics differ: a System V handler is reset to the default
// once it is delivered.
sighandler_t WatchedSysvSignal(int number, sighandler_t handler) noexcept {
  vakohost::NoteChange();
  return vakohost::realSysvSignal.Get()(number, handler);
}

// With SIG_HOLD this blocks the signal instead of setting a handler, so it may change the mask as
// well as the action.
sighandler_t WatchedSigset(int number, sighandler_t handler) noexcept {
  vakohost::NoteChange();
  return vakohost::realSigset.Get()(number, handler);
}

// With a null set, `how` is ignored and the mask is only read. An empty set that changes nothing
// is still noted, since only the pointer is tested.
int WatchedSigprocmask(int how, const sigset_t* set, sigset_t* old) noexcept {
  if (set != nullptr) {
    vakohost::NoteChange();
  }
  return vakohost::realSigprocmask.Get()(how, set, old);
}

// Unlike sigprocmask it returns the error number itself, which is passed back unchanged.
int WatchedPthreadSigmask(int how, const sigset_t* set, sigset_t* old) noexcept {
  if (set != nullptr) {
    vakohost::NoteChange();
  }
  return vakohost::realPthreadSigmask.Get()(how, set, old);
}

// Adds the signal to the mask, which sigrelse takes out again; both are changes the mask functions
// above would not see.
int WatchedSighold(int number) noexcept {
  vakohost::NoteChange();
  return vakohost::realSighold.Get()(number);
}

int WatchedSigrelse(int number) noexcept {
  vakohost::NoteChange();
  return vakohost::realSigrelse.Get()(number);
}

// Sets the action to SIG_IGN without passing through WatchedSignal.
int WatchedSigignore(int number) noexcept {
  vakohost::NoteChange();
  return vakohost::realSigignore.Get()(number);
}

// Changes whether system calls restart after the signal, a part of its action, though the handler
// stays the same.
int WatchedSiginterrupt(int number, int interrupt) noexcept {
  vakohost::NoteChange();
  return vakohost::realSiginterrupt.Get()(number, interrupt);
}

}  // extern "C"

#endif
