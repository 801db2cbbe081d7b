// Share lookup of the file-index library: which share holds a full path.
#pragma once

#include <string>

#include "fileindex/export.h"

namespace vakotrovik {
namespace fileindex {

// A share is the first directory below a volume root, a top-level directory
// named "volume" followed by one or more digits: "/volume1/music/a.flac",
// "/volume1/music" and "/volume1/music/" all lie in the share "music" at
// "/volume1/music". On return `name` and `path` hold that share, or are both
// empty when `fullPath` lies in no share ("/volume1", "/tmp/x", "",
// "relative/path", "/volumeX/a"); whatever they held before is replaced.
// Touches no file system and does no normalisation: the path is taken as
// written, so an empty share component ("/volume1//music", "//volume1/a") or
// a share component "." or ".." means no share, while components after the
// share ("/volume1/music/../x") do not change it. Either output may be the
// same object as `fullPath`.
// Throws std::invalid_argument, both outputs then empty, for what no file or
// share can be: "share lookup: path holds a NUL byte"; "share lookup: path
// longer than PATH_MAX (4096 bytes with its terminating NUL)"; and, for a
// path in a share, "share lookup: share name longer than NAME_MAX (255
// bytes)" or "share lookup: share name holds a control character" (a byte
// below 0x20, or 0x7f).
FILEINDEX_API void GetShareNamePathByFullPath(std::string& name, std::string& path,
                                              const std::string& fullPath);

}  // namespace fileindex
}  // namespace vakotrovik
