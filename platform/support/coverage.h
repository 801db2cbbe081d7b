// Writes the coverage counters of a coverage build (VAKO_COVERAGE) before a
// process ends in a way that skips the exit handlers that would write them:
// _exit, an exec, a fatal signal raised again. Elsewhere a no-op.
#pragma once

#if defined(VAKO_COVERAGE)
extern "C" void __gcov_dump();  // NOLINT(bugprone-reserved-identifier): the compiler's runtime
#endif

namespace vakoplatform {

// Writes every instrumented object's counters of this process, once: later
// calls, and the exit handlers, write nothing more. Not async-signal-safe
// in a coverage build (it allocates and locks), which only such a build
// accepts, for the paths it counts.
inline void FlushCoverage() noexcept {
#if defined(VAKO_COVERAGE)
  __gcov_dump();
#endif
}

}  // namespace vakoplatform
