// The plug-in's entry point as the file-index service sees it: one C symbol,
// "Handler", found with dlsym. The host casts the symbol to HandlerFn, so a
// change of signature breaks the build of both sides instead of the service.
#pragma once

#include <json/value.h>

#include <string>

#include "common/export.h"

// The symbol name the service looks up.
#define FILEINDEX_HANDLER_SYMBOL "Handler"

extern "C" {

// Acts on `event` with its payload `data`, which must be a JSON object whose
// member "path" reads as a string. Throws vakotrovik::Error (code 120) for a
// bad payload; lets every other exception through unchanged.
//
// Like any code that logs, Handler must not be called in the child of a
// multi-threaded fork() before exec: another thread may have held the C
// library's syslog lock at the fork, and the child would wait for it forever.
VAKOTROVIK_EXPORT void Handler(const std::string& event, const Json::Value& data);

}  // extern "C"

// Written from the declaration, so the signature exists once.
using HandlerFn = decltype(&Handler);
