/*
 * Runs the port check without a window: the signals SIGINT and SIGTERM are blocked, the controller
 * is started from the options, and both links are printed. Each answered request is then printed
 * as one escaped line. The program then waits for one of those signals and stops the server.
 * Errors go to stderr and give exit status 1.
 */
#include "TerminalMode.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <mutex>

#include "Cp1254.h"
#include "NkHTTPServer.h"
#include "PortCheckTexts.h"

namespace {

// Writes whole lines; visits arrive from several worker threads at once.
class TLineWriter {
 public:
  explicit TLineWriter(std::FILE* file) : file_(file) {}
  void Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(lock_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  std::mutex lock_;
  std::FILE* file_;  // guarded by lock_
};

}  // namespace

std::string TerminalSafe(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A backslash or double quote is escaped with a backslash, and any byte outside printable
    // ASCII is written as \xHH. For example, tab becomes \x09 and byte 0xC3 becomes \xC3, so
    // visitor-supplied text cannot inject control sequences or break the quoted User-Agent.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string VisitLine(const TPortCheckVisit& visit, std::time_t when) {
  std::tm local{};
  // localtime_r is used instead of localtime because worker threads build visit lines
  // concurrently.
  localtime_r(&when, &local);
  char time_text[32];
  std::strftime(time_text, sizeof time_text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(time_text) + " " + TerminalSafe(visit.remote_ip) + " " +
         TerminalSafe(visit.method) + " " + TerminalSafe(visit.path) + " \"" +
         TerminalSafe(visit.user_agent) + "\"";
}

int RunTerminalMode(const TPortCheckOptions& options) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The signals are blocked before the server starts any thread; new threads inherit this mask, so
  // sigwait below is the only place that receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  TLineWriter out(stdout);
  TLineWriter err(stderr);
  // The controller is declared after the writers, so it is destroyed first, and its server stops
  // before the writers that OnVisit uses go away.
  TPortCheckController controller;
  controller.SetBindAddress(options.bind_address);
  controller.SetEchoServiceURL(options.echo_url);
  controller.SetPortText(Utf8ToCp1254(options.port_text));
  std::string activation_error;
  // Activation errors are captured into activation_error instead of being shown in a box, and are
  // printed once Start returns.
  controller.OnShowMessage = [&](const std::string& AText) { activation_error = AText; };
  controller.OnVisit = [&](const TPortCheckVisit& AVisit) {
    out.Write(VisitLine(AVisit, std::time(nullptr)));
  };

  try {
    controller.btnBaslatClick();
  } catch (const std::exception& error) {
    // An exception that escapes Start here comes from the local address lookup rather than from
    // activation.
    err.Write(Cp1254ToUtf8(ExceptionClassName(error) + ": " + error.what()));
    return 1;
  }
  // A failed activation does not throw; the only sign of it is the server staying inactive.
  if (!controller.NkHTTPServer1().Active()) {
    err.Write(Cp1254ToUtf8(activation_error));
    return 1;
  }
  out.Write(Cp1254ToUtf8(std::string(PortCheckText::kLocalLink) + " " + controller.lYerelText()));
  out.Write(
      Cp1254ToUtf8(std::string(PortCheckText::kInternetLink) + " " + controller.lInternetText()));

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  controller.btnDurdurClick();
  return 0;
}
