// Writing a whole buffer to a descriptor.
#include "support/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "support/retry.h"

namespace vakoplatform {

int WriteAll(int fd, const char* data, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, data + done, size - done); });
    if (n < 0) {
      return errno;
    }
    // If 4 of 10 bytes went out, the next pass asks for the remaining 6 from data + 4.
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The length comes from size(), so null bytes inside the string are written too.
int WriteAll(int fd, const std::string& data) noexcept {
  return WriteAll(fd, data.data(), data.size());
}

}  // namespace vakoplatform
