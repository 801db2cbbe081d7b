// A service's other thread as tests of closed standard streams need it:
// writing to standard output and error all along, as logging would.
#pragma once

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace testenv {

// Closes descriptors 0-2, as a service may run; for a forked child.
inline void CloseStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    close(fd);
  }
}

// While it lives, a thread writes "neighbour\n" to descriptors 1 and 2 in a
// loop; on closed ones that fails with EBADF, as it should. SIGPIPE is
// ignored for the process: whatever else takes 1 or 2 meanwhile (a
// sanitizer's pipe) is not the code under test's to guard, and its end is
// no reason for the child's.
class StdioNeighbour {
 public:
  StdioNeighbour() {
    std::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        if (write(2, "neighbour\n", 10) < 0 && write(1, "neighbour\n", 10) < 0) {
          continue;
        }
      }
    });
  }
  ~StdioNeighbour() {
    stop_ = true;
    thread_.join();
  }
  StdioNeighbour(const StdioNeighbour&) = delete;
  StdioNeighbour& operator=(const StdioNeighbour&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testenv
