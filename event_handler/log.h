// The plug-in's syslog line: "<file>:<line> (<pid>, <euid>) (<function>) "
// then the message, and " [err: <strerror>]" when errno is set, after which
// errno is cleared so the next line does not report the same error again.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

namespace vakotrovik::log_detail {

// The file name without its directories, for compilers without
// __FILE_NAME__ (GCC before 12). Evaluated at compile time through the
// constexpr variable in VAKO_SYSLOG, so no build path reaches the binary.
constexpr const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') {
      base = p + 1;
    }
  }
  return base;
}

}  // namespace vakotrovik::log_detail

#if defined(__FILE_NAME__)
#define VAKO_LOG_FILE_NAME __FILE_NAME__
#else
#define VAKO_LOG_FILE_NAME ::vakotrovik::log_detail::BaseName(__FILE__)
#endif

// `fmt` must be a string literal and take at least one argument. getpid and
// geteuid never touch errno, so "%m" reports the value that was tested.
// Pedantic mode rejects the glibc "%m" conversion, so format checking is
// left to the errno-free branch, which takes the same format and arguments.
// errno is 0 after the line in both forms: syslog itself may set it while
// reaching the log socket, and that is not the caller's error.
#define VAKO_SYSLOG(priority, fmt, ...)                                                            \
  do {                                                                                             \
    constexpr const char* vako_log_file_ = VAKO_LOG_FILE_NAME;                                     \
    if (errno != 0) {                                                                              \
      _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wformat\"") syslog(        \
          priority, "%s:%d (%d, %u) (%s) " fmt " [err: %m]", vako_log_file_, __LINE__,             \
          static_cast<int>(getpid()), static_cast<unsigned>(geteuid()), __func__, __VA_ARGS__);    \
      _Pragma("GCC diagnostic pop")                                                                \
    } else {                                                                                       \
      syslog(priority, "%s:%d (%d, %u) (%s) " fmt, vako_log_file_, __LINE__,                       \
             static_cast<int>(getpid()), static_cast<unsigned>(geteuid()), __func__, __VA_ARGS__); \
    }                                                                                              \
    errno = 0;                                                                                     \
  } while (0)
