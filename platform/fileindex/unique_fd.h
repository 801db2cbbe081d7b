// Private to libfileindex.so: owners of a file descriptor and of a flock on
// one, so every way out of the status store releases what it opened.
#pragma once

namespace vakotrovik {
namespace fileindex {

// Owns one descriptor (or none, -1) and closes it on destruction.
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
  // Closes now and returns 0 or close's errno: for a file just written, a
  // failing close is a failed write. Holds nothing afterwards either way,
  // since Linux releases the descriptor even when close reports an error.
  int Close() noexcept;

 private:
  int fd_;
};

// Holds an exclusive flock on a descriptor for its lifetime.
class ExclusiveFlock {
 public:
  // Blocks until the lock is held; returns errno through `error` (0 on
  // success), so the caller can name the file in its message.
  ExclusiveFlock(int fd, int& error) noexcept;
  ~ExclusiveFlock();
  ExclusiveFlock(const ExclusiveFlock&) = delete;
  ExclusiveFlock& operator=(const ExclusiveFlock&) = delete;

 private:
  int fd_;  // -1 when the lock was not obtained
};

}  // namespace fileindex
}  // namespace vakotrovik
