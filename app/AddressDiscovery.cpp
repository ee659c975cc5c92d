#include "AddressDiscovery.h"

#include "NkComponent.h"
#include "NkHTTP.h"
#include "NkStack.h"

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
