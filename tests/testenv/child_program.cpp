// The tests' runner of another program; see child_program.h.
#include "child_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "test_env.h"

namespace testenv {
namespace {

// Owns a posix_spawn file-actions object.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  // A copy would share the same underlying object, and both destructors would then destroy it.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

}  // namespace

ChildProgram::ChildProgram(const std::vector<std::string>& argv, const std::string& input,
                           const std::string& cwd) {
  if (argv.empty()) {
    throw std::invalid_argument("ChildProgram: no program given");
  }
  const std::string inPath = dir_.Path() + "/stdin";
  {
    // The inner block closes the stream, which flushes the input to the file before the child
    // opens it.
    std::ofstream in(inPath, std::ios::binary);
    in << input;
    if (!in.good()) {
      throw std::runtime_error("cannot write " + inPath);
    }
  }
  FileActions actions;
  // These calls return an error number instead of setting errno; rc keeps the first one, which
  // skips the later steps and ends up in the exception.
  int rc = posix_spawn_file_actions_addopen(actions.Get(), 0, inPath.c_str(), O_RDONLY, 0);
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(actions.Get(), 1, (dir_.Path() + "/stdout").c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(actions.Get(), 2, (dir_.Path() + "/stderr").c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (rc == 0 && !cwd.empty()) {
    // Actions run in the order they were added, so the three files are opened before the directory
    // changes.
    rc = posix_spawn_file_actions_addchdir_np(actions.Get(), cwd.c_str());
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    // posix_spawn wants char* but doesn't modify the strings; the pointers borrow from argv, which
    // outlives the call.
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  if (rc == 0) {
    rc = posix_spawn(&pid_, argv[0].c_str(), actions.Get(), nullptr, args.data(), environ);
  }
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
}

ChildProgram::~ChildProgram() {
  // Collect() resets pid_, so this waits, with no time limit, only for a program not yet
  // collected.
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

ChildResult ChildProgram::Wait() {
  int status = 0;
  pid_t waited = -1;
  do {
    // waitpid(-1) would reap any child of this process, hence the guard.
    waited = pid_ > 0 ? waitpid(pid_, &status, 0) : -1;
  } while (waited < 0 && errno == EINTR);
  return Collect(waited, status);
}

ChildResult ChildProgram::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t waited = 0;
  // Zero from waitpid means still running. With a limit of 12 ms the polls come at about 0, 5, 10
  // and 15 ms, and the last one ends the loop.
  while (pid_ > 0 && (waited = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (pid_ > 0 && waited == 0) {
    // The child is not reaped yet, so its pid cannot have been reused; Wait() then reaps it.
    kill(pid_, SIGKILL);
    ChildResult result = Wait();
    result.killed = true;
    return result;
  }
  return Collect(waited, status);
}

ChildResult ChildProgram::Collect(pid_t waited, int status) {
  ChildResult result;
  result.pid = pid_;
  if (pid_ <= 0) {
    return result;
  }
  // Cleared before the throw below, so the destructor won't wait for this pid again.
  pid_ = -1;
  if (waited < 0) {
    throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(dir_.Path() + "/stdout");
  result.err = ReadFile(dir_.Path() + "/stderr");
  return result;
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const std::string& cwd) {
  return ChildProgram(argv, input, cwd).Wait();
}

}  // namespace testenv
