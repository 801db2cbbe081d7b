// Share lookup of the file-index library: which share holds a full path.
#pragma once

#include <string>

#include "fileindex/export.h"

namespace vakotrovik {
namespace fileindex {

// A share is the first directory below a volume root, a top-level directory
// named "volume" followed by digits: "/volume1/music/a.flac" lies in the share
// "music" at "/volume1/music". On return `name` and `path` hold that share, or
// are both empty when `fullPath` lies in no share. Touches no file system.
// Throws std::invalid_argument for a path holding a NUL byte, which no file
// can have.
FILEINDEX_API void GetShareNamePathByFullPath(std::string& name, std::string& path,
                                              const std::string& fullPath);

}  // namespace fileindex
}  // namespace vakotrovik
