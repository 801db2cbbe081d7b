// The one export macro of the plug-in library. The library is built with
// hidden visibility, so only declarations marked with it leave the library;
// the version script of the plug-in is the second fence.
#pragma once

#define VAKOTROVIK_EXPORT __attribute__((visibility("default")))
