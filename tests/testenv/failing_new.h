// A replacement of every global operator new and delete for a test
// executable: counts the blocks still live and, when armed, fails one chosen
// allocation, so that out-of-memory handling can be driven point by point.
// Link failing_new.cpp into the executable itself: a definition there is the
// one the loader binds for every library, dlopen'ed ones included.
#pragma once

#include <cstddef>

namespace failnew {

// Blocks obtained through any operator new form and not yet released, in
// the whole process.
long LiveBlocks() noexcept;
// Their usable size in bytes, as the C library reports it.
long LiveBytes() noexcept;

// Asked at the chosen allocation whether to spare it; runs with failing and
// counting off, so whatever it allocates is neither failed nor seen.
using Exemption = bool (*)();

// While alive, the `n`th allocation (counted from 1) made by the calling
// thread fails: the throwing forms throw std::bad_alloc, the nothrow forms
// return null; every other allocation succeeds. Other threads are never
// failed. One at a time per thread. The caller of each of the first
// kCallers allocations is remembered.
class FailNth {
 public:
  static constexpr std::size_t kCallers = 4096;

  explicit FailNth(std::size_t n, Exemption exempt = nullptr) noexcept;
  ~FailNth();
  FailNth(const FailNth&) = delete;
  FailNth& operator=(const FailNth&) = delete;

  // Stops counting and failing before the object goes away; idempotent.
  void Disarm() noexcept;

  // Allocations this thread made while armed.
  std::size_t Seen() const noexcept { return seen_; }
  // The `n`th allocation was reached (and then failed or spared).
  bool Reached() const noexcept { return seen_ >= target_; }
  // The `n`th allocation was reached and failed.
  bool Failed() const noexcept { return failed_; }
  // The return address in the caller of operator new of allocation `i`
  // (from 0), for i < min(Seen(), kCallers).
  const void* Caller(std::size_t i) const noexcept { return callers_[i]; }

 private:
  friend struct Access;
  std::size_t target_;
  std::size_t seen_;
  bool failed_;
  Exemption exempt_;
  const void* callers_[kCallers];
};

}  // namespace failnew
