// The plug-in's syslog line: "<file>:<line> (<pid>, <euid>) (<function>) "
// then the message, and " [err: <strerror>]" when errno is set, after which
// errno is cleared so the next line does not report the same error again.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vakotrovik::log_detail {

// The file name without its directories, for compilers without
// __FILE_NAME__ (GCC before 12). It is copied at compile time into an array
// of its own, so the full __FILE__, a path into the build machine, is not
// kept in the binary.
template <std::size_t N>
struct FileName {
  char text[N];
};

template <std::size_t N>
constexpr FileName<N> BaseName(const char (&path)[N]) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < N && path[i] != '\0'; ++i) {
    if (path[i] == '/') {
      start = i + 1;
    }
  }
  FileName<N> name{};
  for (std::size_t i = start; i < N; ++i) {
    name.text[i - start] = path[i];
  }
  return name;
}

}  // namespace vakotrovik::log_detail

// __FILE_NAME__ where the compiler has it, so the full path never reaches
// even the object file; BaseName leaves it unchanged.
#if defined(__FILE_NAME__)
#define VAKO_LOG_SOURCE __FILE_NAME__
#else
#define VAKO_LOG_SOURCE __FILE__
#endif

// `fmt` must be a string literal and take at least one argument. getpid and
// geteuid never touch errno, so "%m" reports the value that was tested.
// Pedantic mode rejects the glibc "%m" conversion, so format checking is
// left to the errno-free branch, which takes the same format and arguments.
// errno is 0 after the line in both forms: syslog itself may set it while
// reaching the log socket, and that is not the caller's error.
#define VAKO_SYSLOG(priority, fmt, ...)                                                            \
  do {                                                                                             \
    static constexpr auto vako_log_file_ = ::vakotrovik::log_detail::BaseName(VAKO_LOG_SOURCE);    \
    if (errno != 0) {                                                                              \
      _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wformat\"") syslog(        \
          priority, "%s:%d (%d, %u) (%s) " fmt " [err: %m]", vako_log_file_.text, __LINE__,        \
          static_cast<int>(getpid()), static_cast<unsigned>(geteuid()), __func__, __VA_ARGS__);    \
      _Pragma("GCC diagnostic pop")                                                                \
    } else {                                                                                       \
      syslog(priority, "%s:%d (%d, %u) (%s) " fmt, vako_log_file_.text, __LINE__,                  \
             static_cast<int>(getpid()), static_cast<unsigned>(geteuid()), __func__, __VA_ARGS__); \
    }                                                                                              \
    errno = 0;                                                                                     \
  } while (0)
