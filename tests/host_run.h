// Running the built fileindex-host as a child program, as a service manager
// or a shell would, with its standard descriptors chosen by the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hosttest {

std::string HostPath();

// What a standard descriptor of the host is: a file the test writes (stdin)
// or reads back (stdout, stderr), closed, or /dev/full.
enum class Stream { kFile, kClosed, kDevFull };

struct HostIo {
  std::string input;  // standard input, when kFile
  std::string cwd;    // the working directory; the scratch directory when empty
  Stream in = Stream::kFile;
  Stream out = Stream::kFile;
  Stream err = Stream::kFile;
};

struct HostRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  pid_t pid = -1;
  std::string out;
  std::string err;
};

// Runs the host with `args` and waits for it; `scratch` holds the files of
// its standard descriptors. Fails the test when it cannot be started.
HostRun RunHost(const std::vector<std::string>& args, const std::string& scratch,
                const HostIo& io = HostIo());

void WriteFile(const std::string& path, const std::string& text);
bool StartsWith(const std::string& text, const std::string& prefix);

}  // namespace hosttest
