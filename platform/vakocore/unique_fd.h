// Owning wrapper of a file descriptor, private to libvakocore: every
// descriptor the launcher opens in the caller is closed on every path.
#pragma once

namespace vakocore {

// Owns one descriptor (or none, -1) and closes it when destroyed or reset.
class UniqueFd {
 public:
  UniqueFd();
  explicit UniqueFd(int fd);
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The owned descriptor, or -1.
  int Get() const;
  // Closes the owned descriptor, if any, and takes ownership of `fd`.
  void Reset(int fd = -1);

 private:
  int fd_;
};

}  // namespace vakocore
