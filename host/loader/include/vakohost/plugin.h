// The one way this tree loads the plug-in: as the service does, with
// dlopen(RTLD_NOW | RTLD_LOCAL), and Handler found by its symbol name. The
// host, the tests, the benchmarks and the fuzz targets all load through it.
#pragma once

#include <stdexcept>
#include <string>

#include "event_handler/handler.h"

namespace vakohost {

// A plug-in that could not be loaded; what() names the file and carries the
// loader's text: "cannot load PATH: ..." or "PATH has no Handler: ...".
class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~PluginLoadError() override;
  PluginLoadError(const PluginLoadError&) = default;
  PluginLoadError& operator=(const PluginLoadError&) = default;
};

// Owns one dlopen handle of a plug-in; Handler() stays valid while it lives.
class Plugin {
 public:
  // Loads `path` (a name without a slash means the file in the current
  // directory, never a search of the library path) and finds Handler.
  // Throws PluginLoadError.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(Plugin&& other) noexcept;
  Plugin& operator=(Plugin&& other) noexcept;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  HandlerFn Handler() const { return handler_; }
  // The dlopen handle, for lookups of other symbols the caller knows of.
  void* Handle() const { return handle_; }
  const std::string& Path() const { return path_; }

 private:
  void Close() noexcept;

  std::string path_;
  void* handle_ = nullptr;
  HandlerFn handler_ = nullptr;
};

}  // namespace vakohost
