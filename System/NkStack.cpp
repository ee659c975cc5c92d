#include "NkStack.h"

#include <atomic>
#include <mutex>

#include "NkException.h"
#include "NkResourceStrings.h"

namespace {

// StackLock guards the usage count, the stack class and the creation and
// freeing of the global stack. It lives until the process ends.
std::mutex& StackLock() {
  static std::mutex* lock = new std::mutex;  // never freed: used until exit
  return *lock;
}

int stack_usage_count = 0;                   // guarded by StackLock()
TNkStack::TStackFactory* stack_class = nullptr;  // guarded by StackLock()
std::atomic<TNkStack*> global_stack{nullptr};    // written under StackLock()

}  // namespace

TNkStack* GlobalStack() { return global_stack.load(std::memory_order_acquire); }

TNkStack::~TNkStack() = default;

void TNkStack::AddStackUser() {
  std::lock_guard<std::mutex> hold(StackLock());
  ++stack_usage_count;
  if (stack_usage_count == 1) {
    try {
      CreateGlobalStack();
    } catch (...) {
      // Keep the count and the stack consistent: without a stack there is no user.
      --stack_usage_count;
      throw;
    }
  }
}

void TNkStack::ReleaseStackUser() {
  std::lock_guard<std::mutex> hold(StackLock());
  --stack_usage_count;
  if (stack_usage_count == 0) {
    delete global_stack.exchange(nullptr, std::memory_order_acq_rel);
  }
}

void TNkStack::SetStackClass(TStackFactory factory) {
  std::lock_guard<std::mutex> hold(StackLock());
  delete stack_class;
  stack_class = factory ? new TStackFactory(std::move(factory)) : nullptr;
}

int TNkStack::StackUsageCount() {
  std::lock_guard<std::mutex> hold(StackLock());
  return stack_usage_count;
}

void TNkStack::CreateGlobalStack() {
  ENkException::ThrowIf(stack_class == nullptr, NkText::kStackClassUndefined);
  ENkException::ThrowIf(GlobalStack() != nullptr, NkText::kStackAlreadyCreated);
  std::unique_ptr<TNkStack> stack = (*stack_class)();
  stack->local_host_name_ = stack->QueryHostName();
  global_stack.store(stack.release(), std::memory_order_release);
}
