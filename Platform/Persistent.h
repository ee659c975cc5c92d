// Objects whose content can be copied into another object of a related
// class with Assign (the platform's persistent copy). Not thread-safe.
#pragma once

#include "Object.h"

class TPersistent : public TObject {
 public:
  // Copies `source` into this object. The default asks the source to copy
  // itself here (AssignTo); classes override it for the sources they know.
  // Raises EConvertError "Cannot assign a <source class> to a <this class>"
  // when neither side knows the other.
  virtual void Assign(const TPersistent& source);

 protected:
  // Copies this object into `dest`; the default raises the assignment error.
  virtual void AssignTo(TPersistent& dest) const;
  // Raises the assignment error for copying `source` into `dest`.
  [[noreturn]] static void ThrowAssignError(const TPersistent& source, const TPersistent& dest);
};
