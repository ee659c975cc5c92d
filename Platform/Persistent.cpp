/*
 * Assign delegates to the source's AssignTo, whose default throws EConvertError naming both
 * dynamic classes, so unhandled pairs fail.
 */
#include "Persistent.h"

#include "Exception.h"

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& dest) const { ThrowAssignError(*this, dest); }

void TPersistent::ThrowAssignError(const TPersistent& source, const TPersistent& dest) {
  throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + dest.ClassName());
}
