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
VAKOTROVIK_EXPORT void Handler(const std::string& event, const Json::Value& data);

}  // extern "C"

using HandlerFn = void (*)(const std::string& event, const Json::Value& data);
