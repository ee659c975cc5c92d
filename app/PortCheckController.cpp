#include "PortCheckController.h"

#include <cstdint>
#include <typeinfo>

#include "AddressDiscovery.h"
#include "ConfirmationPage.h"
#include "DiscardStream.h"
#include "NkHTTPServer.h"
#include "NkIOHandler.h"
#include "NkTCPConnection.h"
#include "NkGlobal.h"
#include "Object.h"
#include "PortCheckTexts.h"

namespace {

constexpr int kUnreadablePort = 80;

int DigitValue(char c, int base) {
  int value = 99;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  return value < base ? value : -1;
}

}  // namespace

int BindingPortOf(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) {
    return kUnreadablePort;
  }
  // Decimal: the magnitude of INT32_MIN at most; hexadecimal: 32 bits.
  const uint64_t limit = base == 16 ? UINT32_MAX : uint64_t{INT32_MAX} + 1;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) {
      return kUnreadablePort;
    }
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (magnitude > limit) {
      return kUnreadablePort;
    }
  }
  if (base == 10 && !negative && magnitude > INT32_MAX) {
    return kUnreadablePort;
  }
  const auto pattern = static_cast<uint32_t>(magnitude);
  return static_cast<int32_t>(negative ? 0u - pattern : pattern);
}

std::string ExceptionClassName(const std::exception& exception) {
  return NkTypeName(typeid(exception));
}

std::string ActivationErrorText(const std::exception& exception) {
  return FormatEnglish(PortCheckText::kActivationError,
                       {ExceptionClassName(exception), std::string_view(exception.what())});
}

TPortCheckController::TPortCheckController()
    : echo_service_url_(kDefaultEchoServiceURL),
      port_text_(PortCheckText::kDefaultPort),
      yerel_text_(PortCheckText::kNoLink),
      internet_text_(PortCheckText::kNoLink),
      server_(std::make_unique<TNkHTTPServer>()) {
  server_->OnCommandGet = [this](TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo,
                                 TNkHTTPResponseInfo* AResponseInfo) {
    NkHTTPServer1CommandGet(AContext, ARequestInfo, AResponseInfo);
  };
  // Each connection holds a thread while it lives, and without a time-out a
  // read waits for ever: a visitor that connects and says nothing (or stops
  // in the middle of a request) would keep its thread until Stop. A browser
  // sends its whole request at once, so 10 s of silence is never a real
  // visitor; it bounds what idle connections cost while leaving slow lines
  // plenty of room.
  server_->OnConnect = [this](TNkContext* AContext) {
    AContext->PeerConnection()->IOHandler()->SetReadTimeout(connection_read_timeout_);
  };
  // Every live connection costs a thread and a descriptor; the cap keeps a
  // flood from exhausting the process's threads or memory (a thousand idle
  // connections stay within tens of MiB) while staying far above what a
  // port check ever sees at once. It lies just under Linux's usual soft
  // descriptor limit of 1024, so the cap, not a failing accept, is what
  // normally turns the surplus away.
  server_->SetMaxConnections(kMaxLiveConnections);
  // The library's backlog of 15 overflows as soon as more visitors arrive
  // at once than the listener takes in one turn (it also starts a thread
  // per connection); the kernel then drops their opening packets and each
  // waits a second or more to retry. 511, the backlog common web servers
  // use, absorbs such bursts at the cost of a little kernel memory.
  server_->SetListenQueue(kListenQueue);
  // The page never uses a request's body: count and drop it, so that a
  // "Content-Length" of gigabytes or a body streamed without end costs no
  // memory.
  server_->OnCreatePostStream = [](TNkContext* /*AContext*/,
                                   std::unique_ptr<TStream>& VPostStream) {
    VPostStream = std::make_unique<TDiscardStream>();
  };
}

TPortCheckController::~TPortCheckController() {
  try {
    server_->SetActive(false);
  } catch (...) {
    // Nothing is left to report to: the window is going away.
  }
}

std::string TPortCheckController::CurrentPortText() const {
  std::lock_guard<std::mutex> lock(port_text_lock_);
  return port_text_;
}

void TPortCheckController::SetPortText(std::string text) {
  std::lock_guard<std::mutex> lock(port_text_lock_);
  port_text_ = std::move(text);
}

std::string TPortCheckController::LocalLinkAddress() const {
  return bind_address_.empty() ? LocalAddressText() : bind_address_;
}

void TPortCheckController::SetButtons(bool baslat, bool durdur) {
  baslat_enabled_ = baslat;
  durdur_enabled_ = durdur;
  if (OnViewChanged) {
    OnViewChanged();
  }
}

void TPortCheckController::SetLink(std::string& label, std::string text) {
  label = std::move(text);
  if (OnViewChanged) {
    OnViewChanged();
  }
}

void TPortCheckController::btnBaslatClick() {
  TNkHTTPServer& server = *server_;
  if (!server.Active()) {
    server.SetDefaultPort(80);
    server.Bindings().Clear();
    TNkSocketHandle* binding = server.Bindings().AddBinding();
    binding->SetPort(BindingPortOf(CurrentPortText()));
    binding->SetIP(LocalLinkAddress());
    try {
      server.SetActive(true);
    } catch (const std::exception& error) {
      SetButtons(true, false);
      if (OnShowMessage) {
        OnShowMessage(ActivationErrorText(error));
      }
    }
  }
  if (!server.Active()) {
    return;
  }
  SetButtons(false, true);
  // The port text is read afresh for each link; only "80" exactly is left out.
  const bool default_port = CurrentPortText() == PortCheckText::kDefaultPort;
  const auto port_suffix = [&] { return default_port ? std::string() : ":" + CurrentPortText(); };
  SetLink(yerel_text_, "http://" + LocalLinkAddress() + port_suffix());
  SetLink(internet_text_, "http://" + PublicAddressText(echo_service_url_) + port_suffix());
}

void TPortCheckController::btnDurdurClick() {
  if (!server_->Active()) {
    return;
  }
  try {
    server_->SetActive(false);
  } catch (...) {
    // Stop always returns to idle; a failed deactivation is not reported.
  }
  SetButtons(true, false);
}

bool TPortCheckController::FormCloseQuery() {
  if (server_->Active()) {
    server_->SetActive(false);
  }
  return true;
}

void TPortCheckController::lYerelClick() {
  if (OnOpenLink) {
    OnOpenLink(yerel_text_);
  }
}

void TPortCheckController::NkHTTPServer1CommandGet(TNkContext* AContext,
                                                   TNkHTTPRequestInfo* ARequestInfo,
                                                   TNkHTTPResponseInfo* AResponseInfo) {
  AResponseInfo->SetContentEncoding(kConfirmationPageEncoding);
  const TNkSocketHandle* peer = AContext->PeerBinding();
  const std::string& remote_ip = peer != nullptr ? peer->RemoteIP() : std::string();
  AResponseInfo->SetBodyText(
      ConfirmationPageText(CurrentPortText(), remote_ip, ARequestInfo->UserAgent()));
  if (OnVisit) {
    OnVisit(TPortCheckVisit{remote_ip, ARequestInfo->Method(), ARequestInfo->DocumentPath(),
                            ARequestInfo->UserAgent()});
  }
}
