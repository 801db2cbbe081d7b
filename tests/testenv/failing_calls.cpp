// Preloaded into a program under test: the calls VAKO_FAILING_CALLS names
// fail, as a full or failing disk makes them fail, which no test can make a
// real file system do on demand. VAKO_FAILING_CALLS is a list of
// NAME=ERRNO[:TIMES] (decimal), comma-separated: "fsync=4:1,ftruncate=5"
// fails the first fsync with EINTR and every ftruncate with EIO; other
// calls, and every call when it is unset, go to the C library.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The errno that this call of `name` fails with, or 0 when it does not
// fail; `failed` counts the calls of `name` failed so far.
int FailureOf(const char* name, int& failed) {
  const char* list = std::getenv("VAKO_FAILING_CALLS");
  if (list == nullptr) {
    return 0;
  }
  const std::string calls = std::string(",") + list + ",";
  const std::string key = std::string(",") + name + "=";
  const std::string::size_type at = calls.find(key);
  if (at == std::string::npos) {
    return 0;
  }
  char* end = nullptr;
  const long error = std::strtol(calls.c_str() + at + key.size(), &end, 10);
  if (*end == ':' && failed >= std::strtol(end + 1, nullptr, 10)) {
    return 0;
  }
  ++failed;
  return static_cast<int>(error);
}

// The C library's definition of `name`.
template <typename Function>
Function Next(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  Function function = nullptr;
  static_assert(sizeof(function) == sizeof(symbol), "function and data pointers differ in size");
  std::memcpy(&function, &symbol, sizeof(function));
  if (function == nullptr) {
    std::abort();  // no C library behind the shim: nothing to test
  }
  return function;
}

// What the program calls for ftruncate: with 64-bit file offsets on a
// 32-bit target, the header names ftruncate64.
#if defined(__USE_FILE_OFFSET64) && !defined(__LP64__)
constexpr char kFtruncate[] = "ftruncate64";
#else
constexpr char kFtruncate[] = "ftruncate";
#endif

}  // namespace

extern "C" int fsync(int fd) {
  static int failed = 0;
  if (const int error = FailureOf("fsync", failed); error != 0) {
    errno = error;
    return -1;
  }
  static const auto real = Next<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int ftruncate(int fd, off_t length) noexcept {
  static int failed = 0;
  if (const int error = FailureOf("ftruncate", failed); error != 0) {
    errno = error;
    return -1;
  }
  static const auto real = Next<int (*)(int, off_t)>(kFtruncate);
  return real(fd, length);
}
