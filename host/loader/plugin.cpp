// Loading of the plug-in; see plugin.h.
#include "vakohost/plugin.h"

#include <dlfcn.h>

#include <cstring>
#include <utility>

namespace vakohost {
namespace {

// dlerror() may be null even after a failure (a symbol whose value is null).
// It begins with the file it failed on; where that is `file`, which the
// caller's message names already, it is left out, so that the path is said
// once. Any other file named (a missing dependency) stays.
std::string LoaderText(const std::string& file, const char* fallback) {
  const char* raw = dlerror();
  std::string text = raw != nullptr ? raw : fallback;
  const std::string prefix = file + ": ";
  if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0) {
    text.erase(0, prefix.size());
  }
  return text;
}

}  // namespace

PluginLoadError::~PluginLoadError() = default;

Plugin::Plugin(const std::string& path) : path_(path) {
  // dlopen searches the library path for a name without a slash; the caller
  // means the file it named.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    throw PluginLoadError("cannot load " + path + ": " + LoaderText(file, "unknown loader error"));
  }
  // Cleared first so that a null symbol is told apart from a failed lookup.
  static_cast<void>(dlerror());
  void* symbol = dlsym(handle_, FILEINDEX_HANDLER_SYMBOL);
  if (symbol == nullptr) {
    std::string text = LoaderText(file, "the symbol " FILEINDEX_HANDLER_SYMBOL " is null");
    Close();
    throw PluginLoadError(path + " has no " FILEINDEX_HANDLER_SYMBOL ": " + text);
  }
  // POSIX guarantees that a data pointer from dlsym converts to a function
  // pointer; C++ allows it only conditionally, hence the copy.
  static_assert(sizeof(handler_) == sizeof(symbol), "function and data pointers differ in size");
  std::memcpy(&handler_, &symbol, sizeof(handler_));
}

Plugin::~Plugin() { Close(); }

Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      handler_(std::exchange(other.handler_, nullptr)) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    handler_ = std::exchange(other.handler_, nullptr);
  }
  return *this;
}

void Plugin::Close() noexcept {
  if (handle_ != nullptr) {
    static_cast<void>(dlclose(handle_));
    handle_ = nullptr;
    handler_ = nullptr;
  }
}

}  // namespace vakohost
