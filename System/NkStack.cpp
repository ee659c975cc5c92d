#include "NkStack.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "NkException.h"
#include "NkResourceStrings.h"
#include "NkStackPosix.h"

namespace {

// StackLock guards the usage count, the stack class and the creation and
// freeing of the global stack. It lives until the process ends.
std::mutex& StackLock() {
  static std::mutex* lock = new std::mutex;  // never freed: used until exit
  return *lock;
}

// The users of the stack. It leaves and reaches 0 only under StackLock(),
// together with the creation and freeing of the stack; between those, users
// come and go without the lock (every component counts as one, so a server
// adds and removes several per connection, from many threads at once).
std::atomic<int> stack_usage_count{0};
std::atomic<TNkStack*> global_stack{nullptr};  // written under StackLock()

// The stack class; TNkStackPosix unless set otherwise. Guarded by StackLock().
TNkStack::TStackFactory& StackClass() {
  static auto* factory =  // never freed: used until exit
      new TNkStack::TStackFactory([] { return std::make_unique<TNkStackPosix>(); });
  return *factory;
}

// The socket list class; TNkSocketListPosix unless set otherwise. Set at
// start-up only, read by every thread afterwards.
TNkSocketList::TSocketListFactory& SocketListClass() {
  static auto* factory = new TNkSocketList::TSocketListFactory;  // never freed
  return *factory;
}

}  // namespace

TNkStack* GlobalStack() { return global_stack.load(std::memory_order_acquire); }

TNkStack::TNkStack() = default;
TNkStack::~TNkStack() = default;

void TNkStack::AddStackUser() {
  // While there are users the stack exists: one more only counts itself.
  int count = stack_usage_count.load(std::memory_order_acquire);
  while (count > 0) {
    if (stack_usage_count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
      return;
    }
  }
  std::lock_guard<std::mutex> hold(StackLock());
  if (stack_usage_count.load(std::memory_order_acquire) == 0) {
    CreateGlobalStack();  // a failure leaves no user: without a stack there is none
  }
  stack_usage_count.fetch_add(1, std::memory_order_acq_rel);
}

void TNkStack::ReleaseStackUser() {
  // Users that leave others behind only count themselves out.
  int count = stack_usage_count.load(std::memory_order_acquire);
  while (count > 1) {
    if (stack_usage_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
      return;
    }
  }
  std::lock_guard<std::mutex> hold(StackLock());
  if (stack_usage_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete global_stack.exchange(nullptr, std::memory_order_acq_rel);
  }
}

void TNkStack::SetStackClass(TStackFactory factory) {
  std::lock_guard<std::mutex> hold(StackLock());
  StackClass() = std::move(factory);
}

int TNkStack::StackUsageCount() { return stack_usage_count.load(std::memory_order_acquire); }

void TNkStack::CreateGlobalStack() {
  ENkException::ThrowIf(!StackClass(), NkText::kStackClassUndefined);
  ENkException::ThrowIf(GlobalStack() != nullptr, NkText::kStackAlreadyCreated);
  std::unique_ptr<TNkStack> stack = StackClass()();
  stack->local_host_name_ = stack->QueryHostName();
  global_stack.store(stack.release(), std::memory_order_release);
}

std::string TNkStack::ResolveAddress(const std::string& host, TNkIPVersion version) {
  switch (version) {
    case Nk_IPv4:
      if (SameTextLocale(host, "LOCALHOST")) {
        return "127.0.0.1";
      }
      if (IsIPv4Text(host)) {
        return host;
      }
      return LookupHostAddress(host, Nk_IPv4);
    case Nk_IPv6: {
      std::string address = CanonicalIPv6Text(host);
      return address.empty() ? LookupHostAddress(host, Nk_IPv6) : address;
    }
  }
  return std::string();
}

int TNkStack::ReceiveInto(TNkStackSocketHandle socket, uint8_t* buffer, int length) {
  TBytes bytes(static_cast<size_t>(length));
  const int received = Receive(socket, bytes);
  if (received > 0) {
    std::memcpy(buffer, bytes.data(), static_cast<size_t>(received));
  }
  return received;
}

bool TNkStack::SetNonBlocking(TNkStackSocketHandle /*socket*/) { return false; }

int TNkStack::ReceiveIfReady(TNkStackSocketHandle /*socket*/, uint8_t* /*buffer*/, int /*length*/) {
  return -1;
}

bool TNkStack::IsIPv4Text(const std::string& text) {
  std::string rest = text;
  for (int piece = 0; piece < 4; ++piece) {
    int value = NkSys::ParseIntDef(CutToken(rest, "."), -1);
    if (value < 0 || value > 255) {
      return false;
    }
  }
  return rest.empty();
}

bool TNkStack::IsIPv4MulticastGroup(const std::string& text) {
  if (!IsIPv4Text(text)) {
    return false;
  }
  std::string rest = text;
  int first = NkSys::ParseIntDef(CutToken(rest, "."), -1);
  return first >= 224 && first <= 239;
}

bool TNkStack::IsIPv6MulticastGroup(const std::string& text) {
  return CanonicalIPv6Text(text).starts_with("FF");
}

std::string TNkStack::PrimaryLocalAddress() { return OwnAddressList().Strings(0); }

TStringList& TNkStack::OwnAddressList() {
  if (!own_addresses_) {
    own_addresses_ = std::make_unique<TStringList>();
  }
  FillOwnAddresses();
  return *own_addresses_;
}

uint16_t TNkStack::InternetChecksum(const TBytes& bytes) {
  uint32_t sum = 0;
  size_t index = 0;
  for (; index + 1 < bytes.size(); index += 2) {
    sum += GetUInt16(bytes, static_cast<int>(index));
  }
  if (index < bytes.size()) {
    sum += bytes[index];
  }
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

TNkIPv6Words TNkStack::ToNetworkOrderIPv6(const TNkIPv6Words& words) {
  TNkIPv6Words result;
  for (size_t i = 0; i < words.size(); ++i) {
    result[i] = ToNetworkOrder16(words[i]);
  }
  return result;
}

TNkIPv6Words TNkStack::ToHostOrderIPv6(const TNkIPv6Words& words) {
  TNkIPv6Words result;
  for (size_t i = 0; i < words.size(); ++i) {
    result[i] = ToHostOrder16(words[i]);
  }
  return result;
}

// ---- TNkSocketList ---------------------------------------------------------------

TNkSocketList::~TNkSocketList() = default;

std::unique_ptr<TNkSocketList> TNkSocketList::NewSocketList() {
  const TSocketListFactory& factory = SocketListClass();
  return factory ? factory() : std::make_unique<TNkSocketListPosix>();
}

void TNkSocketList::SetSocketListClass(TSocketListFactory factory) {
  SocketListClass() = std::move(factory);
}

bool TNkSocketList::SelectLists(TNkSocketList* read, TNkSocketList* write,
                                TNkSocketList* error, int timeout) {
  TNkSocketList* any = read ? read : (write ? write : error);
  return any != nullptr && any->SelectListsOfClass(read, write, error, timeout);
}

bool TNkSocketList::SelectListsOfClass(TNkSocketList*, TNkSocketList*, TNkSocketList*, int) {
  return false;
}
