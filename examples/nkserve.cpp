// nkserve: try the HTTP server by hand.
//
//   nkserve [--keep-alive] ADDRESS PORT
//
// Serves on ADDRESS:PORT and answers every request with a small text page
// naming the method, the document path, the caller's address and the
// decoded parameters, one per line as they stand. SIGINT or SIGTERM
// deactivates the server and ends the program with 0. A failed activation
// prints "<class name>: <message>" to standard error and ends it with 1;
// wrong arguments print the usage and end it with 2.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include "Exception.h"
#include "NkHTTPServer.h"
#include "NkSys.h"

namespace {

constexpr char kUsage[] = "usage: nkserve [--keep-alive] ADDRESS PORT\n";

// The page of one request.
std::string Page(TNkHTTPRequestInfo& request) {
  std::string page = "Method: " + request.Method() + "\r\nPath: " + request.DocumentPath() +
                     "\r\nAddress: " + request.RemoteIP() +
                     "\r\nParameters: " + std::to_string(request.ParamList().Count()) + "\r\n";
  for (int i = 0; i < request.ParamList().Count(); ++i) {
    page += request.ParamList()[i];
    page += "\r\n";
  }
  return page;
}

std::string ClassNameOf(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) {
    return ours->ClassName();
  }
  return NkTypeName(typeid(e));
}

}  // namespace

int main(int argc, char** argv) {
  bool keep_alive = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--keep-alive") == 0) {
    keep_alive = true;
    first = 2;
  }
  if (argc - first != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string address = argv[first];
  const int port = NkSys::ParseIntDef(argv[first + 1], -1);
  if (port < 0 || port > 65535) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // The server's threads inherit this mask, so the signals reach only the
  // wait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    TNkHTTPServer server;
    server.SetName("nkserve");
    server.SetKeepAlive(keep_alive);
    TNkSocketHandle* binding = server.Bindings().AddBinding();
    if (address.find(':') != std::string::npos) {
      binding->SetIPVersion(Nk_IPv6);
    }
    binding->SetIP(address);
    binding->SetPort(port);
    server.OnCommandGet = [](TNkContext*, TNkHTTPRequestInfo* request,
                             TNkHTTPResponseInfo* response) {
      response->SetContentType("text/plain");
      response->SetBodyText(Page(*request));
    };
    server.OnCommandOther = server.OnCommandGet;
    server.SetActive(true);
    std::printf("nkserve: serving on %s:%d\n", address.c_str(),
                server.Bindings().BindingAt(0)->Port());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    server.SetActive(false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", ClassNameOf(e).c_str(), e.what());
    return 1;
  }
  return 0;
}
