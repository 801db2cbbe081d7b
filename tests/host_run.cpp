// The host runner of the host's tests; see host_run.h.
#include "host_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/test_env.h"

namespace hosttest {
namespace {

// In the child: puts `stream` on descriptor `fd`; false on failure.
bool Place(int fd, Stream stream, const std::string& file, int flags) {
  if (stream == Stream::kClosed) {
    return close(fd) == 0 || errno == EBADF;
  }
  const int opened = stream == Stream::kDevFull ? open("/dev/full", O_WRONLY)
                                                : open(file.c_str(), flags, 0600);
  if (opened < 0) {
    return false;
  }
  if (opened == fd) {
    return true;
  }
  const bool placed = dup2(opened, fd) == fd;
  close(opened);
  return placed;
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

HostRun RunHost(const std::vector<std::string>& args, const std::string& scratch,
                const HostIo& io) {
  HostRun run;
  const std::string inPath = scratch + "/stdin";
  const std::string outPath = scratch + "/stdout";
  const std::string errPath = scratch + "/stderr";
  WriteFile(inPath, io.input);
  // Left empty when the host's descriptor is not the file.
  WriteFile(outPath, "");
  WriteFile(errPath, "");
  const std::string host = HostPath();
  const std::string where = io.cwd.empty() ? scratch : io.cwd;
  std::vector<std::string> strings{host};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) {
    argv.push_back(&s[0]);
  }
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // stderr last, so that a failure before it can still be seen.
    if (chdir(where.c_str()) != 0 || !Place(0, io.in, inPath, O_RDONLY) ||
        !Place(1, io.out, outPath, O_WRONLY | O_TRUNC) ||
        !Place(2, io.err, errPath, O_WRONLY | O_TRUNC)) {
      _exit(126);
    }
    execv(host.c_str(), argv.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0) << std::strerror(errno);
  if (pid <= 0) {
    return run;
  }
  run.pid = pid;
  int status = 0;
  pid_t waited = -1;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  EXPECT_EQ(waited, pid);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = testenv::ReadFile(outPath);
  run.err = testenv::ReadFile(errPath);
  return run;
}

}  // namespace hosttest
