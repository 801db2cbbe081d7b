// Loading of the plug-in for the benchmarks; see plugin_loader.h.
#include "plugin_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

namespace vakobench {
namespace {

std::string LastDlError() {
  const char* text = dlerror();
  return text == nullptr ? "unknown error" : text;
}

}  // namespace

LoadedPlugin::LoadedPlugin(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)), handler_(nullptr) {
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load the plug-in " + path + ": " + LastDlError());
  }
  // Cleared first so a null symbol is told apart from a failed lookup.
  dlerror();
  void* symbol = dlsym(handle_, FILEINDEX_HANDLER_SYMBOL);
  if (symbol == nullptr) {
    const std::string reason = LastDlError();
    dlclose(handle_);
    throw std::runtime_error("the plug-in " + path + " has no " FILEINDEX_HANDLER_SYMBOL ": " +
                             reason);
  }
  handler_ = reinterpret_cast<HandlerFn>(symbol);
}

LoadedPlugin::~LoadedPlugin() { dlclose(handle_); }

HandlerFn LoadedPlugin::Handler() const { return handler_; }

std::string LoadedPlugin::DefaultPath() {
  const char* path = std::getenv("VAKO_BENCH_PLUGIN");
  if (path != nullptr && *path != '\0') {
    return path;
  }
  return VAKO_BENCH_PLUGIN_PATH;
}

}  // namespace vakobench
