// The host runner of the host's tests; see host_run.h.
#include "host_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "test_env.h"

namespace testenv {
namespace {

// The shell redirection that gives descriptor `fd` the stream `stream`
// (">&-" closes it, for input as for output). A broken pipe is the FIFO
// `fifo` opened for writing while descriptor 3 holds it open for reading,
// which is closed afterwards: no reader is left before the host starts.
std::string Redirection(const char* fd, Stream stream, const std::string& fifo) {
  switch (stream) {
    case Stream::kGiven:
      return "";
    case Stream::kClosed:
      return std::string(" ") + fd + ">&-";
    case Stream::kDevFull:
      return std::string(" ") + fd + ">/dev/full";
    case Stream::kBrokenPipe:
      return " 3<>'" + fifo + "' " + fd + ">'" + fifo + "' 3<&-";
  }
  return "";
}

}  // namespace

std::string HostPath() { return BinDir() + "/fileindex-host"; }

HostRun RunHost(const std::vector<std::string>& args, const HostIo& io) {
  std::vector<std::string> argv{HostPath()};
  const TempDir fifoDir;
  const std::string fifo = fifoDir.Path() + "/pipe";
  if ((io.out == Stream::kBrokenPipe || io.err == Stream::kBrokenPipe) &&
      mkfifo(fifo.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make " + fifo + ": " + std::strerror(errno));
  }
  const std::string redirections = Redirection("0", io.in, fifo) + Redirection("1", io.out, fifo) +
                                   Redirection("2", io.err, fifo);
  if (!redirections.empty()) {
    // The shell sets the descriptors up and becomes the host (same pid).
    argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"" + redirections, HostPath()};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv, io.input, io.cwd);
}

}  // namespace testenv
