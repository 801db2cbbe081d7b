// The host runner of the host's tests; see host_run.h.
#include "host_run.h"

#include "test_env.h"

namespace testenv {
namespace {

// The shell redirection that gives descriptor `fd` the stream `stream`
// (">&-" closes it, for input as for output).
std::string Redirection(const char* fd, Stream stream) {
  switch (stream) {
    case Stream::kGiven:
      return "";
    case Stream::kClosed:
      return std::string(" ") + fd + ">&-";
    case Stream::kDevFull:
      return std::string(" ") + fd + ">/dev/full";
  }
  return "";
}

}  // namespace

std::string HostPath() { return BinDir() + "/fileindex-host"; }

HostRun RunHost(const std::vector<std::string>& args, const HostIo& io) {
  std::vector<std::string> argv{HostPath()};
  const std::string redirections =
      Redirection("0", io.in) + Redirection("1", io.out) + Redirection("2", io.err);
  if (!redirections.empty()) {
    // The shell sets the descriptors up and becomes the host (same pid).
    argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"" + redirections, HostPath()};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv, io.input, io.cwd);
}

}  // namespace testenv
