// The retry of a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace vakoplatform {

// Calls `call` until it returns anything but -1 with errno EINTR, and returns
// that result, errno as the last call left it. Allocates nothing and takes
// no lock, so it serves in a child between fork and exec too. Not for
// close(), which must never be retried.
template <typename Call>
auto RetryOnEintr(Call call) noexcept(noexcept(call())) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result == -1 && errno == EINTR)) {
      return result;
    }
  }
}

}  // namespace vakoplatform
