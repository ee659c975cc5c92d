// A socket stack for tests that need only the stack's lifetime (components
// and buffers count as its users), not its sockets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "NkStack.h"

namespace nktest {

class TLifetimeStack : public TNkStack {
 public:
  std::string QueryHostName() override { return "localhost"; }
};

// Makes TLifetimeStack the stack class of the test program while it is a
// complete class. Once the abstract stack names more operations than it
// implements, the process's default (operating-system) stack class is kept.
class LifetimeStackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Install<TLifetimeStack>(); }

 private:
  template <class Stack>
  static void Install() {
    if constexpr (!std::is_abstract_v<Stack>) {
      TNkStack::SetStackClass([] { return std::unique_ptr<TNkStack>(new Stack); });
    }
  }
};

}  // namespace nktest
