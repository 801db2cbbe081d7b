// The host's exit statuses, as its help text documents them.
#pragma once

namespace vakohost {

inline constexpr int kExitOk = 0;
// Some event failed or some line of the stream was bad.
inline constexpr int kExitEventFailed = 1;
// The host could not do its job: bad usage, a plug-in or stream it cannot
// open or read, a report it cannot write, a plug-in that ended the process.
inline constexpr int kExitHostFailed = 2;

}  // namespace vakohost
