// The host's standard descriptors 0-2: open before anything else runs, so
// that no file, socket or log connection opened later (the host's or the
// plug-in's) can become the host's standard output or input.
#pragma once

#include <cstddef>

namespace vakohost {

// Puts /dev/null on each of descriptors 0-2 that is closed and remembers
// which were. Call first in main, before any other descriptor is opened.
// False, told on standard error, when /dev/null cannot be opened.
bool OpenStandardDescriptors();

// Makes a write to a pipe that nobody reads any more fail with EPIPE, as a
// write to a full disk fails, instead of ending the host with SIGPIPE.
// False when the signal cannot be caught. Called again after each call of
// the plug-in, which may have changed it.
bool CatchBrokenPipes();

// Whether descriptor `fd` (0-2) was closed when the host started; what the
// host would have read from or written to it then fails with EBADF.
bool ClosedAtStart(int fd);

// Writes all `size` bytes at `data` to descriptor `fd`, resuming after short
// writes and interruptions, and waiting for room when the descriptor is
// non-blocking (a pipe shared with whoever made it so): a reader that is
// late loses nothing. Returns 0, or the errno that stopped it.
// Async-signal-safe.
int WriteWaiting(int fd, const char* data, std::size_t size) noexcept;

}  // namespace vakohost
