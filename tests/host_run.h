// Running the built fileindex-host for its tests, with its standard
// descriptors as a service manager or a shell may leave them.
#pragma once

#include <string>
#include <vector>

#include "testenv/child_program.h"

namespace hosttest {

using HostRun = testenv::ChildResult;

std::string HostPath();

// A standard descriptor of the host: as the runner gives it (standard
// input from the text given, output and error into files read back),
// closed, or /dev/full (opened for writing).
enum class Stream { kGiven, kClosed, kDevFull };

struct HostIo {
  std::string input;
  std::string cwd;  // the test's working directory when empty
  Stream in = Stream::kGiven;
  Stream out = Stream::kGiven;
  Stream err = Stream::kGiven;
};

// Runs the host with `args` to its end. Throws when it cannot be started.
HostRun RunHost(const std::vector<std::string>& args, const HostIo& io = HostIo());

void WriteFile(const std::string& path, const std::string& text);
bool StartsWith(const std::string& text, const std::string& prefix);

}  // namespace hosttest
