// The host's help text: the reference for how it behaves.
#pragma once

namespace fihost {

extern const char kHelp[];

}  // namespace fihost
