// The tests' forked children; see forked_child.h.
#include "forked_child.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/coverage.h"

namespace testenv {
namespace {

// The exit status of a child that could not become the user asked for.
constexpr int kCannotBecomeUser = 100;

// Order matters: once setuid has given up root, the process may no longer change its groups, so
// the supplementary groups and the gid go first. Any failing step makes the result false.
bool Become(ChildUser user) {
  return user == ChildUser::kAsCaller ||
         (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0);
}

// The child's exit status, or -1 when it did not exit.
int WaitFor(pid_t pid) {
  int status = 0;
  pid_t waited = -1;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t Fork() {
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  return pid;
}

}  // namespace

int RunForked(const std::function<int()>& probe, ChildUser user) {
  const pid_t pid = Fork();
  if (pid == 0) {
    // Only the low eight bits of the status reach the parent, so a probe's result has to lie
    // within 0 to 255.
    const int status = Become(user) ? probe() : kCannotBecomeUser;
    // _exit runs no atexit handlers, so the coverage flush is called explicitly.
    vakoplatform::FlushCoverage();
    _exit(status);
  }
  const int status = WaitFor(pid);
  return status == kCannotBecomeUser ? -1 : status;
}

std::vector<int> RunInChildren(int count, const std::function<void(int index)>& body) {
  std::vector<pid_t> children;
  std::string failure;
  // The first failed fork ends the loop, but the throw waits until the children already started
  // are reaped.
  for (int i = 0; i < count && failure.empty(); ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      failure = std::string("fork: ") + std::strerror(errno);
    } else if (pid == 0) {
      int status = 0;
      // An exception must not unwind into the child's copy of the caller's code.
      try {
        body(i);
      } catch (...) {
        status = 1;
      }
      vakoplatform::FlushCoverage();
      _exit(status);
    } else {
      children.push_back(pid);
    }
  }
  std::vector<int> statuses;
  for (const pid_t pid : children) {
    statuses.push_back(WaitFor(pid));
  }
  if (!failure.empty()) {
    throw std::runtime_error(failure);
  }
  return statuses;
}

HoldingChild::HoldingChild(const std::function<char()>& take, ChildUser user) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ends[0]);
    if (Become(user)) {
      const char answer = take();
      if (write(ends[1], &answer, 1) == 1) {
        pause();
      }
    }
    vakoplatform::FlushCoverage();
    _exit(0);
  }
  // Saved now because close may overwrite the errno that fork left.
  const int error = errno;
  // With the parent's write end closed, a child that dies without answering gives read an end of
  // file, not an endless wait.
  close(ends[1]);
  if (pid_ < 0) {
    close(ends[0]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(error));
  }
  ssize_t got = -1;
  do {
    got = read(ends[0], &answer_, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) {
    answer_ = '\0';
  }
  close(ends[0]);
}

HoldingChild::~HoldingChild() { End(); }

void HoldingChild::End() {
  // The guard also keeps -1 from kill, which would signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitFor(pid_);
    pid_ = -1;
  }
}

}  // namespace testenv
