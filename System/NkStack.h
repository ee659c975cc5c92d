// The process-wide socket stack: one TNkStack object, `GlobalStack()`,
// created by its first user and freed by its last (AddStackUser /
// ReleaseStackUser, a usage count under StackLock). Every network component
// and every byte buffer counts as one user for its whole life. The stack's
// operations take no lock of their own and are called from many threads.
//
// The concrete stack class is chosen once at start-up (SetStackClass); the
// operating-system implementation for Linux is TNkStackPosix.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Object.h"

class TNkStack : public TObject {
 public:
  // Makes the concrete stack object (the stack class of the process).
  using TStackFactory = std::function<std::unique_ptr<TNkStack>()>;

  ~TNkStack() override;

  // One more user; the first creates GlobalStack() (raising what creating
  // the stack raises; the count is then left unchanged). Thread-safe.
  static void AddStackUser();
  // One user less; the last frees GlobalStack(). Thread-safe.
  static void ReleaseStackUser();
  // The stack class used by the next creation of GlobalStack(). Set at
  // start-up before any network object exists (tests swap it under a
  // count of 0).
  static void SetStackClass(TStackFactory factory);
  // The current number of users (for diagnostics and tests).
  static int StackUsageCount();

  // This computer's host name, read once right after the stack is created.
  const std::string& LocalHostName() const { return local_host_name_; }

  // This computer's host name as the system reports it.
  virtual std::string QueryHostName() = 0;

 protected:
  TNkStack() = default;

 private:
  static void CreateGlobalStack();

  std::string local_host_name_;
};

// The stack of the process while it has users; null otherwise. Callers hold
// a usage (directly or through a component) while they use it.
TNkStack* GlobalStack();
