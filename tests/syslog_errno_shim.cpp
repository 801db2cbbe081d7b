// Preloaded into the host by tests/syslog_daemon_test.sh: the platform's
// share lookup leaves errno set (ENOENT) for the share VAKO_ERRNO_SHARE
// names, as any platform call may, so that the plug-in's crash line for it
// takes the form whose "%m" the C library expands.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fileindex/share_path.h"

namespace vakotrovik::fileindex {

void GetShareNamePathByFullPath(std::string& name, std::string& path, const std::string& fullPath) {
  using Lookup = void (*)(std::string&, std::string&, const std::string&);
  // The name this very definition has, looked up in the libraries after it.
  static const auto real = reinterpret_cast<Lookup>(dlsym(
      RTLD_NEXT,
      "_ZN10vakotrovik9fileindex26GetShareNamePathByFullPathERNSt7__cxx1112basic_stringIcSt11char_"
      "traitsIcESaIcEEES7_RKS6_"));
  if (real == nullptr) {
    std::fputs("syslog_errno_shim: the share lookup is not found behind the shim\n", stderr);
    std::abort();
  }
  real(name, path, fullPath);
  const char* share = std::getenv("VAKO_ERRNO_SHARE");
  if (share != nullptr && name == share) {
    errno = ENOENT;
  }
}

}  // namespace vakotrovik::fileindex
