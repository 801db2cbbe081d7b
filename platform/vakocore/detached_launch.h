// The launch that does not wait for the program: the program is started by
// an intermediate process that ends at once, so that it is orphaned and
// never a child of the caller.
#pragma once

#include "spawn_request.h"

namespace vakocore {

// 0 once the program runs, or the errno of why it does not; EIO when the
// intermediate process was killed before it could tell. The intermediate
// shares the caller's memory until it ends (clone with CLONE_VM and
// CLONE_VFORK, the calling thread held meanwhile), so the launch copies no
// page table and leaves no page of the caller to fault on its next write,
// whatever the caller's size.
int LaunchDetached(const SpawnRequest& request, const char* file, char* const* argv);

}  // namespace vakocore
