// Share lookup of libfileindex.so. It runs on every event the plug-in sees,
// so it is plain string scanning that allocates only what the outputs need.
#include "fileindex/share_path.h"

#include <climits>
#include <cstddef>
#include <stdexcept>

namespace vakotrovik {
namespace fileindex {
namespace {

constexpr char kVolumePrefix[] = "/volume";
constexpr std::size_t kVolumePrefixLength = sizeof(kVolumePrefix) - 1;
constexpr char kNulByteMessage[] = "share lookup: path holds a NUL byte";
// No file has such a path or share name; without these limits one event
// with a path of a hundred megabytes makes a share name as long, which the
// status store then carries into every later update.
constexpr char kPathTooLongMessage[] =
    "share lookup: path longer than PATH_MAX (4096 bytes with its terminating NUL)";
constexpr char kNameTooLongMessage[] = "share lookup: share name longer than NAME_MAX (255 bytes)";
// No real share is named so, and a name without them keeps every line that
// shows it one line.
constexpr char kControlMessage[] = "share lookup: share name holds a control character";
static_assert(PATH_MAX == 4096 && NAME_MAX == 255, "the messages state the limits");

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

[[noreturn]] void Refuse(std::string& name, std::string& path, const char* message) {
  name.clear();
  path.clear();
  throw std::invalid_argument(message);
}

// "." and ".." name no directory of their own; without normalisation we
// cannot tell which share they stand for, so they stand for none.
bool IsDotComponent(const std::string& path, std::size_t begin, std::size_t length) {
  return (length == 1 || length == 2) && path[begin] == '.' &&
         (length == 1 || path[begin + 1] == '.');
}

}  // namespace

void GetShareNamePathByFullPath(std::string& name, std::string& path, const std::string& fullPath) {
  if (fullPath.find('\0') != std::string::npos) {
    Refuse(name, path, kNulByteMessage);
  }
  if (fullPath.size() >= PATH_MAX) {
    Refuse(name, path, kPathTooLongMessage);
  }

  const std::size_t size = fullPath.size();
  std::size_t nameBegin = 0;
  std::size_t nameEnd = 0;
  bool inShare = false;
  if (fullPath.compare(0, kVolumePrefixLength, kVolumePrefix) == 0) {
    std::size_t digitsEnd = kVolumePrefixLength;
    while (digitsEnd < size && IsDigit(fullPath[digitsEnd])) {
      ++digitsEnd;
    }
    if (digitsEnd > kVolumePrefixLength && digitsEnd < size && fullPath[digitsEnd] == '/') {
      nameBegin = digitsEnd + 1;
      nameEnd = fullPath.find('/', nameBegin);
      if (nameEnd == std::string::npos) {
        nameEnd = size;
      }
      const std::size_t length = nameEnd - nameBegin;
      inShare = length != 0 && !IsDotComponent(fullPath, nameBegin, length);
    }
  }

  if (!inShare) {
    name.clear();
    path.clear();
    return;
  }
  if (nameEnd - nameBegin > NAME_MAX) {
    Refuse(name, path, kNameTooLongMessage);
  }
  for (std::size_t i = nameBegin; i < nameEnd; ++i) {
    if (IsControl(fullPath[i])) {
      Refuse(name, path, kControlMessage);
    }
  }
  // The path first: should a caller pass one of its outputs as `fullPath`,
  // the share path is a prefix that still holds the name at the same offsets.
  path.assign(fullPath, 0, nameEnd);
  name.assign(fullPath, nameBegin, nameEnd - nameBegin);
}

}  // namespace fileindex
}  // namespace vakotrovik
