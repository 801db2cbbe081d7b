// The host's standard descriptors 0-2: open before anything else runs, so
// that no file, socket or log connection opened later (the host's or the
// plug-in's) can become the host's standard output or input.
#pragma once

namespace vakohost {

// Puts /dev/null on each of descriptors 0-2 that is closed and remembers
// which were. Call first in main, before any other descriptor is opened.
// False when /dev/null cannot be opened.
bool OpenStandardDescriptors();

// Whether descriptor `fd` (0-2) was closed when the host started; what the
// host would have read from or written to it then fails with EBADF.
bool ClosedAtStart(int fd);

}  // namespace vakohost
