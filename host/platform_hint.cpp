// The advice on a missing platform; see platform_hint.h.
#include "platform_hint.h"

#include "report.h"
#include "support/state_dir.h"

namespace vakohost {

std::string MakePlatformAdvice(const std::string& dir) {
  const std::string name = dir.empty() ? "DIR" : dir;
  return std::string(" (make a platform: ") + kProgram + " --make-platform " + name +
         ", then run with --platform " + name + ")";
}

std::string PlatformHint(const std::string& failure) {
  // Asked only of a failed event: a working platform costs nothing.
  const std::string dir = vakoplatform::StateDir();
  if (failure.find(dir) == std::string::npos) {
    return "";
  }
  vakoplatform::StateProblem problem;
  if (vakoplatform::OpenStateDir(dir, problem).Valid()) {
    return "";
  }
  return MakePlatformAdvice();
}

}  // namespace vakohost
