// PLACEHOLDER: replaced by the real share lookup.
#include "fileindex/share_path.h"
namespace vakotrovik { namespace fileindex {
void GetShareNamePathByFullPath(std::string& name, std::string& path, const std::string&) { name = "music"; path = "/volume1/music"; }
}}
