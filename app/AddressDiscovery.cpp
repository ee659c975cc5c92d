#include "AddressDiscovery.h"

#include <chrono>
#include <memory>

#include "NkComponent.h"
#include "NkException.h"
#include "NkHTTP.h"
#include "NkIOHandlerStack.h"
#include "NkResourceStrings.h"
#include "NkStack.h"

namespace {

using Clock = std::chrono::steady_clock;

// The socket handler of the public lookup. Every wait for input ends by
// `deadline` at the latest, raising ENkReadTimeout: the client may read an
// unanswered status line, the headers and the body one time-out after
// another, and a service may trickle its answer, but the lookup as a whole
// cannot outlast the deadline.
class TDeadlineIOHandler : public TNkIOHandlerStack {
 public:
  explicit TDeadlineIOHandler(Clock::time_point deadline) : deadline_(deadline) {}

  int FillFromSource(bool raise_if_disconnected, int timeout, bool raise_on_timeout) override {
    if (timeout == TimeoutDefault) {
      timeout = ReadTimeout() == -1 || ReadTimeout() == 0 ? TimeoutInfinite : ReadTimeout();
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      ENkReadTimeout::Throw(NkText::kReadTimeout);
    }
    const bool capped = timeout < 0 || timeout > left;
    return TNkIOHandlerStack::FillFromSource(raise_if_disconnected,
                                             capped ? static_cast<int>(left) : timeout,
                                             raise_on_timeout || capped);
  }

 private:
  Clock::time_point deadline_;
};

}  // namespace

std::string LocalAddressText() {
  TNkStackUsage stack_user;
  return GlobalStack()->PrimaryLocalAddress();
}

std::string CutPublicAddress(std::string_view body) {
  const size_t colon = body.find(':');
  if (colon != std::string_view::npos) {
    body.remove_prefix(colon + 1);
  }
  const size_t tag = body.find('<');
  if (tag == std::string_view::npos) {
    return {};
  }
  return std::string(body.substr(0, tag));
}

std::string PublicAddressText(const std::string& echo_service_url) {
  try {
    TNkHTTP http;
    http.AdoptIOHandler(std::make_unique<TDeadlineIOHandler>(
        Clock::now() + std::chrono::milliseconds(kEchoConnectTimeout + kEchoReadTimeout)));
    http.SetConnectTimeout(kEchoConnectTimeout);
    http.SetReadTimeout(kEchoReadTimeout);
    const std::string body = http.Get(echo_service_url);
    http.Disconnect();
    return CutPublicAddress(body);
  } catch (...) {
    // The Internet link then shows no address; nothing else is reported.
    return {};
  }
}
