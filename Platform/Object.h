// The root of the platform class tree: a polymorphic object that knows its
// class name. Objects of the tree are not copyable; classes that need copies
// use TPersistent::Assign. Used from any thread; holds no state.
#pragma once

#include <string>
#include <typeinfo>

// The readable (demangled) name of a type, without namespace qualification,
// for example "TNkIOHandlerStack". Thread-safe.
std::string NkTypeName(const std::type_info& type);

class TObject {
 public:
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // The name of the object's dynamic class, for example "TStringList".
  std::string ClassName() const { return NkTypeName(typeid(*this)); }

 protected:
  TObject() = default;
};
