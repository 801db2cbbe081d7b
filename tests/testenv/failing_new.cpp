// The replaced global operator new and delete of a test executable; see
// failing_new.h. Blocks come from malloc, so the C library's usable size
// gives the byte count without a header of our own.
#include "failing_new.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace failnew {

struct Access {
  // A block, or null when this allocation is the one chosen to fail or the
  // C library has no memory; the throwing forms turn null into bad_alloc.
  static void* Allocate(std::size_t size, std::size_t alignment, const void* caller) noexcept;
};

namespace {

std::atomic<long> g_liveBlocks{0};
std::atomic<long> g_liveBytes{0};

// Trivially initialised, so reaching them needs no TLS constructor, which
// could itself allocate, and works before main.
thread_local FailNth* t_armed = nullptr;
thread_local bool t_inExemption = false;

void* Obtain(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) {
    size = 1;  // every new expression yields a distinct pointer
  }
  if (alignment <= alignof(std::max_align_t)) {
    return std::malloc(size);
  }
  void* block = nullptr;
  if (alignment < sizeof(void*)) {
    alignment = sizeof(void*);
  }
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void Release(void* block) noexcept {
  if (block == nullptr) {
    return;
  }
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  g_liveBytes.fetch_sub(static_cast<long>(malloc_usable_size(block)), std::memory_order_relaxed);
  std::free(block);
}

void* OrThrow(void* block) {
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

void* Access::Allocate(std::size_t size, std::size_t alignment, const void* caller) noexcept {
  FailNth* armed = t_armed;
  if (armed != nullptr && !t_inExemption) {
    const std::size_t index = armed->seen_++;
    if (index < FailNth::kCallers) {
      armed->callers_[index] = caller;
    }
    if (index + 1 == armed->target_) {
      bool spared = false;
      if (armed->exempt_ != nullptr) {
        t_inExemption = true;
        spared = armed->exempt_();
        t_inExemption = false;
      }
      if (!spared) {
        armed->failed_ = true;
        return nullptr;
      }
    }
  }
  void* block = Obtain(size, alignment);
  if (block != nullptr) {
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    g_liveBytes.fetch_add(static_cast<long>(malloc_usable_size(block)), std::memory_order_relaxed);
  }
  return block;
}

long LiveBlocks() noexcept { return g_liveBlocks.load(std::memory_order_relaxed); }
long LiveBytes() noexcept { return g_liveBytes.load(std::memory_order_relaxed); }

FailNth::FailNth(std::size_t n, Exemption exempt) noexcept
    : target_(n), seen_(0), failed_(false), exempt_(exempt), callers_() {
  t_armed = this;
}

FailNth::~FailNth() { Disarm(); }

void FailNth::Disarm() noexcept {
  if (t_armed == this) {
    t_armed = nullptr;
  }
}

}  // namespace failnew

namespace {

constexpr std::size_t kPlain = alignof(std::max_align_t);

inline std::size_t Alignment(std::align_val_t alignment) {
  return static_cast<std::size_t>(alignment);
}

}  // namespace

// __builtin_return_address is taken in each form itself: the helper's own
// caller would always be this file.
void* operator new(std::size_t size) {
  return failnew::OrThrow(failnew::Access::Allocate(size, kPlain, __builtin_return_address(0)));
}
void* operator new[](std::size_t size) {
  return failnew::OrThrow(failnew::Access::Allocate(size, kPlain, __builtin_return_address(0)));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return failnew::Access::Allocate(size, kPlain, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return failnew::Access::Allocate(size, kPlain, __builtin_return_address(0));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return failnew::OrThrow(
      failnew::Access::Allocate(size, Alignment(alignment), __builtin_return_address(0)));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return failnew::OrThrow(
      failnew::Access::Allocate(size, Alignment(alignment), __builtin_return_address(0)));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return failnew::Access::Allocate(size, Alignment(alignment), __builtin_return_address(0));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return failnew::Access::Allocate(size, Alignment(alignment), __builtin_return_address(0));
}

void operator delete(void* block) noexcept { failnew::Release(block); }
void operator delete[](void* block) noexcept { failnew::Release(block); }
void operator delete(void* block, std::size_t) noexcept { failnew::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { failnew::Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { failnew::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { failnew::Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { failnew::Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { failnew::Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  failnew::Release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  failnew::Release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  failnew::Release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  failnew::Release(block);
}
