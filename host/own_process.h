// Whether the code running is the host's own process or a child that a
// plug-in forked and that went on into the host's code: only the host's own
// process dispatches events and reports them.
#pragma once

namespace vakohost {

// Remembers this process as the host's and marks every child forked from
// it later. Call first in main, before the plug-in is loaded.
void RememberHostProcess();

// False in a child forked after RememberHostProcess. Cheap enough for every
// call of Handler: it reads a flag that the fork set in the child (a child
// made by a bare clone system call is not marked).
bool InHostProcess();

// As InHostProcess, and also false in a child made without fork(3):
// asks the kernel. Async-signal-safe, for the paths that end the process.
bool SurelyInHostProcess();

}  // namespace vakohost
