// The plug-in loaded for the benchmarks as the service loads it: dlopen of the
// built library, then its entry point looked up by symbol name.
#pragma once

#include <string>

#include "event_handler/handler.h"

namespace vakobench {

// Owns one dlopen handle of the plug-in; Handler stays valid while it lives.
class LoadedPlugin {
 public:
  // dlopen(RTLD_NOW | RTLD_LOCAL) of `path` and dlsym of "Handler". Throws
  // std::runtime_error naming the path and dlerror() when either fails.
  explicit LoadedPlugin(const std::string& path);
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  HandlerFn Handler() const;

  // $VAKO_BENCH_PLUGIN when set and not empty, else the plug-in of this build.
  static std::string DefaultPath();

 private:
  void* handle_;
  HandlerFn handler_;
};

}  // namespace vakobench
