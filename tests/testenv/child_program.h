// The tests' one runner of another program: started with the arguments and
// standard input given, its exit status and its output collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace testenv {

// What a program did.
struct ChildResult {
  int status = -1;  // its exit status, or 128 + the signal that ended it
  pid_t pid = -1;
  std::string out;
  std::string err;
  bool killed = false;  // it outlived the bounded wait and was killed
};

// One running program. Its output goes to files of its own, so a program
// that writes much never blocks on a pipe nobody reads.
class ChildProgram {
 public:
  // Starts argv[0] (a path, not searched for) with `argv`, `input` as its
  // standard input, in `cwd` (this process's when empty), in this process's
  // environment. Throws std::runtime_error when it cannot be started.
  explicit ChildProgram(const std::vector<std::string>& argv, const std::string& input = "",
                        const std::string& cwd = "");
  // Waits for the program when Wait() was not called, so none is left over.
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits for the program to end; call it once.
  ChildResult Wait();
  // The same, for at most `limit`: a program still running then is killed,
  // so that one that hangs fails its test instead of hanging it.
  ChildResult Wait(std::chrono::milliseconds limit);

 private:
  // The result once waitpid gave `waited` and `status`.
  ChildResult Collect(pid_t waited, int status);

  TempDir dir_;
  pid_t pid_ = -1;
};

// Runs a program to its end; see ChildProgram.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input = "",
                     const std::string& cwd = "");

}  // namespace testenv
