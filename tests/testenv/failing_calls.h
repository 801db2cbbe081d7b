// Failures of C library calls for a test, through the library of
// failing_calls.cpp (target failing_calls), which describes the rules:
// NAME=ERRNO[:TIMES][@AFTER], comma-separated; FailRule() writes one.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "temp_dir.h"
#include "test_env.h"

extern "C" void vako_fail_calls(const char* rules);
extern "C" long vako_failed_calls();

namespace testenv {

// The rule that fails `call` with `error`: `times` times (every call when
// negative) after letting `after` calls through.
inline std::string FailRule(const std::string& call, int error, long times = -1, long after = 0) {
  std::string rule = call + "=" + std::to_string(error);
  if (times >= 0) {
    rule += ":" + std::to_string(times);
  }
  if (after > 0) {
    rule += "@" + std::to_string(after);
  }
  return rule;
}

// While it lives, the programs this process starts fail the calls of
// `rules`; only the program named `program` when it is not empty (its
// file's name, as the program's own messages give it).
class FailingCallsInPrograms {
 public:
  explicit FailingCallsInPrograms(const std::string& rules, const std::string& program = "")
      : mark_(dir_.Path() + "/failed") {
#if defined(VAKO_TEST_EMULATED)
    // The library is the target's: the emulator preloads it into the
    // programs it runs, and the machine's own programs (a shell) never
    // see it.
    Save("QEMU_SET_ENV", "LD_PRELOAD=" + LibDir() + "/libfailing_calls.so");
#else
    Save("LD_PRELOAD", LibDir() + "/libfailing_calls.so");
#endif
    Save("VAKO_FAILING_CALLS", rules);
    Save("VAKO_FAILING_PROGRAM", program);
    Save("VAKO_FAILED_MARK", mark_);
  }
  ~FailingCallsInPrograms() {
    for (int i = count_ - 1; i >= 0; --i) {
      if (saved_[i].value) {
        setenv(saved_[i].name, saved_[i].value->c_str(), 1);
      } else {
        unsetenv(saved_[i].name);
      }
    }
  }
  FailingCallsInPrograms(const FailingCallsInPrograms&) = delete;
  FailingCallsInPrograms& operator=(const FailingCallsInPrograms&) = delete;

  // Whether a program started since made a call fail, so a test that fails
  // the n-th call in turn knows when n has passed the last call.
  bool Failed() const { return ::access(mark_.c_str(), F_OK) == 0; }

 private:
  struct Saved {
    const char* name = nullptr;
    std::optional<std::string> value;
  };
  void Save(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_[count_].name = name;
    if (old != nullptr) {
      saved_[count_].value = old;
    }
    ++count_;
    if (value.empty()) {
      unsetenv(name);
    } else {
      setenv(name, value.c_str(), 1);
    }
  }

  TempDir dir_;
  std::string mark_;
  Saved saved_[4];
  int count_ = 0;
};

// While it lives, this process fails the calls of `rules`; the test
// program links failing_calls. Arm it around the call under test only:
// the test's own calls fail too.
class FailingCalls {
 public:
  explicit FailingCalls(const std::string& rules) { vako_fail_calls(rules.c_str()); }
  ~FailingCalls() { vako_fail_calls(nullptr); }
  FailingCalls(const FailingCalls&) = delete;
  FailingCalls& operator=(const FailingCalls&) = delete;

  // How many calls failed since it was made.
  long Failed() const { return vako_failed_calls(); }
};

}  // namespace testenv
