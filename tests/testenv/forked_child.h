// The tests' code run in forked children of the test program: alone or many
// at once, as this process's user or as an unprivileged neighbour.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace testenv {

// The unprivileged user (and group) the tests play another local user with.
constexpr uid_t kNobody = 65534;

enum class ChildUser { kAsCaller, kAsNobody };

// Runs `probe` in a child process, which first becomes `user`, and returns
// the child's exit status: what `probe` returned, or -1 when the child could
// not become `user` or did not exit. The child ends with _exit, so the test
// state it copied is not flushed a second time.
int RunForked(const std::function<int()>& probe, ChildUser user = ChildUser::kAsCaller);

// Runs body(0) ... body(count - 1) in `count` child processes at once and
// returns their exit statuses in that order: 0 when the body returned, 1 when
// it threw, -1 when the child did not exit. Throws std::runtime_error when a
// child cannot be started (those already started are waited for).
std::vector<int> RunInChildren(int count, const std::function<void(int index)>& body);

// A child process that runs `take` (after becoming `user`), reports the byte
// it returns to the parent, and then stays, keeping whatever it took (a lock,
// an open file), until the object goes away, when it is killed and waited for.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<char()>& take, ChildUser user = ChildUser::kAsCaller);
  ~HoldingChild();
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // What `take` returned, or '\0' when the child reported nothing (it could
  // not become `user` or died first).
  char Answer() const { return answer_; }
  // Kills the child and waits for it, now rather than on destruction, so
  // that what it held is let go; idempotent.
  void End();

 private:
  pid_t pid_ = -1;
  char answer_ = '\0';
};

}  // namespace testenv
