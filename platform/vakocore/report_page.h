// The memory a detached launch shares with its intermediate process: one int
// for the outcome, and the stack the intermediate runs on.
#pragma once

#include <cstddef>

namespace vakocore {

// Mapped shared when the intermediate runs in a copy of the caller (where a
// vfork is a plain fork), so that the outcome reaches the caller; a copy
// made by another thread's fork maps the page too but never writes to it.
// Private when the intermediate shares the caller's memory, which is
// cheaper to map and to touch. The int holds kNoReport until the
// intermediate writes there.
class ReportPage {
 public:
  static constexpr int kNoReport = -1;

  explicit ReportPage(bool shared) noexcept;
  ~ReportPage();
  ReportPage(const ReportPage&) = delete;
  ReportPage& operator=(const ReportPage&) = delete;

  // False, errno set, when the page could not be mapped.
  bool Valid() const { return base_ != nullptr; }
  void Write(int error) const { *Slot() = error; }
  int Read() const { return *Slot(); }
  // The top of the intermediate's stack, which grows down from there.
  void* StackTop() const;

 private:
  // volatile: the value changes in another process, between two accesses
  // of this one that the compiler would otherwise fold.
  volatile int* Slot() const { return static_cast<volatile int*>(base_); }

  void* base_;
};

}  // namespace vakocore
