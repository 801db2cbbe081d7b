// A thread with a stack of a chosen size, for tests that hold code to the
// small stacks of a service's worker threads.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace testenv {

// Runs work() on a thread of its own whose stack is `bytes`, and waits for
// it. False when the thread could not be made or joined.
template <typename Work>
bool RunOnStack(std::size_t bytes, Work& work) {
  struct Attr {
    pthread_attr_t attr;
    Attr() { pthread_attr_init(&attr); }
    ~Attr() { pthread_attr_destroy(&attr); }
    Attr(const Attr&) = delete;
    Attr& operator=(const Attr&) = delete;
  } attr;
  if (pthread_attr_setstacksize(&attr.attr, bytes) != 0) {
    return false;
  }
  pthread_t thread;
  if (pthread_create(
          &thread, &attr.attr,
          [](void* arg) -> void* {
            (*static_cast<Work*>(arg))();
            return nullptr;
          },
          &work) != 0) {
    return false;
  }
  return pthread_join(thread, nullptr) == 0;
}

}  // namespace testenv
