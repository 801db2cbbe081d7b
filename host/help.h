// The host's help text: one screen of usage; with fileindex-host.h2m, the
// man page and the reference for how the host behaves.
#pragma once

namespace vakohost {

extern const char kHelp[];

}  // namespace vakohost
