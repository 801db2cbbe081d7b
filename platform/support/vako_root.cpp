// The one rule for VAKO_ROOT.
#include "support/vako_root.h"

#include <cstdlib>

namespace vakoplatform {

std::string UnderVakoRoot(const char* path) {
  std::string file;
  if (const char* root = secure_getenv(kVakoRootVariable); root != nullptr) {
    file = root;
    while (!file.empty() && file.back() == '/') {
      file.pop_back();
    }
  }
  file += path;
  return file;
}

}  // namespace vakoplatform
