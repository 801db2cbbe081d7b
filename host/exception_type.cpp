// The demangled name of the exception in flight, from the C++ runtime.
#include "exception_type.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vakohost {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::string CurrentExceptionType() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) {
    return std::string();
  }
  int status = -1;
  const std::unique_ptr<char, FreeDeleter> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status));
  return status == 0 && name != nullptr ? std::string(name.get()) : std::string(type->name());
}

}  // namespace vakohost
