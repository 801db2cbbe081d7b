// The host's help text: the reference for how it behaves.
#pragma once

namespace vakohost {

extern const char kHelp[];

}  // namespace vakohost
