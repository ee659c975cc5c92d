// The port check's controller: the behaviour of the main window without the
// window. It owns the HTTP server NkHTTPServer1 for its whole life, binds and
// activates it on Start, builds the two test links, stops the server on Stop
// and on a close request, and answers every request with the confirmation
// page. The Qt window (MainWindow.h) and the terminal mode (TerminalMode.h)
// are two views of it.
//
// Threads: the handlers (btn...Click, FormCloseQuery, lYerelClick) and the
// view state run on one thread, the user-interface thread. The server calls
// NkHTTPServer1CommandGet on its worker threads, several at once; it reaches
// the controller only through CurrentPortText (and fires OnVisit there).
// Texts are windows-1254 like the window's and the page's.
//
// The server is reachable from the whole Internet on purpose, so it gets
// settings of its own (the library's defaults stay as they are): a read
// time-out on every connection, a cap on live connections, a listen backlog
// for bursts, and request bodies that are counted and dropped instead of
// kept (see the constructor for each choice).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class TNkContext;
class TNkHTTPRequestInfo;
class TNkHTTPResponseInfo;
class TNkHTTPServer;

// The port a port text binds to: leading blanks skipped, one optional sign,
// then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or
// "0X"; nothing may follow the digits. A decimal value must fit a signed
// 32-bit integer; a hexadecimal one of up to 32 bits is taken as a bit
// pattern. Any other text, the empty one included, gives 80. No port range
// check is made here (activation does it).
int BindingPortOf(std::string_view port_text);

// The class name of an exception as the user sees it ("ENkCouldNotBindSocket").
std::string ExceptionClassName(const std::exception& exception);

// The error box text of a failed activation: "Hata Kodu : <class> \r\n"
// "Açıklama :"<message>"." in windows-1254.
std::string ActivationErrorText(const std::exception& exception);

// How long, in milliseconds, a connection of the server may stay silent
// while a request is read before it is closed.
inline constexpr int kConnectionReadTimeout = 10000;
// The most connections the server keeps alive at once; one beyond it is
// closed at once without an answer.
inline constexpr int kMaxLiveConnections = 1000;
// The backlog of the server's listening socket.
inline constexpr int kListenQueue = 511;

// One request answered, as OnVisit reports it. Every field is what the
// visitor sent (the address excepted) and may hold any byte.
struct TPortCheckVisit {
  std::string remote_ip;
  std::string method;
  std::string path;
  std::string user_agent;
};

class TPortCheckController {
 public:
  // An inactive server without bindings, port text "80", links of two
  // blanks, Start enabled and Stop disabled.
  TPortCheckController();
  TPortCheckController(const TPortCheckController&) = delete;
  TPortCheckController& operator=(const TPortCheckController&) = delete;
  // Destroys the server, which deactivates itself first; errors of that are
  // swallowed.
  ~TPortCheckController();

  // ---- Settings (user-interface thread, before Start) ------------------------

  // The IP-echo service of the public lookup (kDefaultEchoServiceURL).
  const std::string& EchoServiceURL() const { return echo_service_url_; }
  void SetEchoServiceURL(std::string url) { echo_service_url_ = std::move(url); }
  // An address used in place of LocalAddressText for the binding and the
  // local link; empty (the default) for LocalAddressText.
  const std::string& BindAddress() const { return bind_address_; }
  void SetBindAddress(std::string address) { bind_address_ = std::move(address); }
  // The read time-out each server connection gets as it starts
  // (kConnectionReadTimeout); a value the I/O handler takes for "no limit"
  // (-1, 0) switches it off. Read on the worker threads; set it while the
  // server is inactive. The cap on live connections is the server's own
  // MaxConnections (kMaxLiveConnections).
  int ConnectionReadTimeout() const { return connection_read_timeout_; }
  void SetConnectionReadTimeout(int milliseconds) { connection_read_timeout_ = milliseconds; }

  // ---- The port edit -------------------------------------------------------------

  // The edit's text as it is now; safe on any thread, never waits for the
  // user-interface thread.
  std::string CurrentPortText() const;
  // The view calls this whenever the edit's text changes.
  void SetPortText(std::string text);

  // ---- View state (user-interface thread) -----------------------------------------

  bool btnBaslatEnabled() const { return baslat_enabled_; }
  bool btnDurdurEnabled() const { return durdur_enabled_; }
  const std::string& lYerelText() const { return yerel_text_; }
  const std::string& lInternetText() const { return internet_text_; }

  // ---- Handlers (user-interface thread) ---------------------------------------------

  // Start: binds the server to the local address (or BindAddress) on the
  // port text's port and activates it; a failed activation restores the
  // buttons and fires OnShowMessage with ActivationErrorText. While the
  // server is active: Start disabled, Stop enabled, then the local link and,
  // after a blocking public lookup, the Internet link. Raises what the
  // local address lookup raises.
  void btnBaslatClick();
  // Stop: while active, deactivates the server (errors swallowed) and
  // restores the buttons; otherwise nothing.
  void btnDurdurClick();
  // Close request: deactivates an active server (errors pass on); the close
  // is always allowed (true).
  bool FormCloseQuery();
  // Local link click: fires OnOpenLink with the local link's text.
  void lYerelClick();

  // ---- Events --------------------------------------------------------------------------

  // A button state or a link changed (user-interface thread); fired after
  // each change, so a view can repaint the local link before the public
  // lookup blocks.
  std::function<void()> OnViewChanged;
  // The modal error box of a failed activation, with its text.
  std::function<void(const std::string& AText)> OnShowMessage;
  // Opens ALink in the web browser; the result is ignored.
  std::function<void(const std::string& ALink)> OnOpenLink;
  // A request was answered (worker threads, several at once). Assign it
  // while the server is inactive.
  std::function<void(const TPortCheckVisit& AVisit)> OnVisit;

  // ---- The server ----------------------------------------------------------------------

  TNkHTTPServer& NkHTTPServer1() { return *server_; }
  // The confirmation page responder, the server's OnCommandGet: sets
  // "Content-Encoding" to "windows-1254 " and the body to the page for the
  // current port text, the visitor's address and User-Agent.
  void NkHTTPServer1CommandGet(TNkContext* AContext, TNkHTTPRequestInfo* ARequestInfo,
                               TNkHTTPResponseInfo* AResponseInfo);

 private:
  std::string LocalLinkAddress() const;
  void SetButtons(bool baslat, bool durdur);
  void SetLink(std::string& label, std::string text);

  std::string echo_service_url_;
  std::string bind_address_;
  std::atomic<int> connection_read_timeout_{kConnectionReadTimeout};
  mutable std::mutex port_text_lock_;
  std::string port_text_;  // guarded by port_text_lock_
  bool baslat_enabled_ = true;
  bool durdur_enabled_ = false;
  std::string yerel_text_;
  std::string internet_text_;
  // Last member: destroyed first, while what its handler uses still exists.
  std::unique_ptr<TNkHTTPServer> server_;
};
