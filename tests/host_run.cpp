// The host runner of the host's tests; see host_run.h.
#include "host_run.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testenv/test_env.h"

namespace hosttest {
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

std::string HostPath() { return testenv::BinDir() + "/fileindex-host"; }

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

HostRun RunHost(const std::vector<std::string>& args, const HostIo& io) {
  std::vector<std::string> argv{HostPath()};
  const std::string redirections =
      Redirection("0", io.in) + Redirection("1", io.out) + Redirection("2", io.err);
  if (!redirections.empty()) {
    // The shell sets the descriptors up and becomes the host (same pid).
    argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"" + redirections, HostPath()};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return testenv::RunChild(argv, io.input, io.cwd);
}

}  // namespace hosttest
