// Owning wrapper of a file descriptor, private to fileindex-host: the event
// file it opens is closed on every path out of the host.
#pragma once

namespace fihost {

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

}  // namespace fihost
