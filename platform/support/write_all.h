// Writing a whole buffer to a descriptor.
#pragma once

#include <cstddef>
#include <string>

namespace vakoplatform {

// Writes all `size` bytes at `data` to `fd`, resuming after short writes and
// interruptions. Returns 0, or the errno that stopped it, with some of the
// bytes possibly written.
int WriteAll(int fd, const char* data, std::size_t size) noexcept;
int WriteAll(int fd, const std::string& data) noexcept;

}  // namespace vakoplatform
