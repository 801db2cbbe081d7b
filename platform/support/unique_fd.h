// An owned file descriptor, shared by the stand-in libraries and tools.
#pragma once

namespace vakoplatform {

// Closes the descriptor it holds when destroyed; moves, never copies.
class UniqueFd {
 public:
  UniqueFd() noexcept;
  // Takes ownership of `fd`; -1 means none.
  explicit UniqueFd(int fd) noexcept;
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, or -1.
  int Get() const noexcept;
  // Whether a descriptor is held.
  bool Valid() const noexcept;
  // Closes the held descriptor, if any, ignoring close's result, and takes
  // ownership of `fd`.
  void Reset(int fd = -1) noexcept;
  // Closes now and returns 0 or close's errno: for a file just written, a
  // failing close is a failed write. Holds nothing afterwards either way,
  // since Linux releases the descriptor even when close reports an error.
  int Close() noexcept;

 private:
  int fd_;
};

}  // namespace vakoplatform
