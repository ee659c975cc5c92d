#include "Object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

std::string NkTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
  // Drop namespace qualification ("ns::TFoo" -> "TFoo"); our classes live at
  // global scope, so this only matters for nested or namespaced types.
  const auto last_scope = name.rfind("::");
  if (last_scope != std::string::npos && name.find('<') == std::string::npos) {
    name.erase(0, last_scope + 2);
  }
  return name;
}
