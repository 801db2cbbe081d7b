// The product's syslog line: "<file>:<line> (<pid>, <euid>) (<function>) "
// then the message, and " [err: <strerror>]" when errno is set, after which
// errno is cleared so the next line does not report the same error again.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#if !defined(__FILE_NAME__)
#error "the log line needs __FILE_NAME__ (GCC 12 or clang 9 and later)"
#endif

// `fmt` must be a string literal and take at least one argument. getpid and
// geteuid never touch errno, so "%m" reports the value that was tested.
// Pedantic mode rejects the glibc "%m" conversion, so format checking is
// left to the errno-free branch, which takes the same format and arguments.
// errno is 0 after the line in both forms: syslog itself may set it while
// reaching the log socket, and that is not the caller's error.
#define VAKO_SYSLOG(priority, fmt, ...)                                                            \
  do {                                                                                             \
    if (errno != 0) {                                                                              \
      _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wformat\"") syslog(        \
          priority, "%s:%d (%d, %u) (%s) " fmt " [err: %m]", __FILE_NAME__, __LINE__,              \
          static_cast<int>(getpid()), static_cast<unsigned>(geteuid()), __func__, __VA_ARGS__);    \
      _Pragma("GCC diagnostic pop")                                                                \
    } else {                                                                                       \
      syslog(priority, "%s:%d (%d, %u) (%s) " fmt, __FILE_NAME__, __LINE__,                        \
             static_cast<int>(getpid()), static_cast<unsigned>(geteuid()), __func__, __VA_ARGS__); \
    }                                                                                              \
    errno = 0;                                                                                     \
  } while (0)
