// PLACEHOLDER: replaced by the real status store.
#include "fileindex/status_mgr.h"
namespace vakotrovik { namespace fileindex {
class StatusMgr::Impl {};
StatusMgr::StatusMgr() = default;
StatusMgr::~StatusMgr() = default;
void StatusMgr::SetShareStatus(const std::string&, int) {}
}}
