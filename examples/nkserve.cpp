// nkserve: try the HTTP server by hand.
//
//   nkserve [--keep-alive] [--pool N] [--listen-queue N] [--page FILE] ADDRESS PORT
//
// Serves on ADDRESS:PORT and answers every request with a small text page
// naming the method, the document path, the caller's address and the
// decoded parameters, one per line as they stand; with --page, with the
// file's contents as "text/html" instead. --pool runs the connections on
// the pooled scheduler, which keeps up to N ended workers for the next
// connections (the benchmarks use both). --listen-queue sets how many
// connections may wait to be accepted (the server's default is 15). SIGINT or SIGTERM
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
#include "NkSchedulerOfThreadPool.h"
#include "NkSys.h"

namespace {

constexpr char kUsage[] =
    "usage: nkserve [--keep-alive] [--pool N] [--listen-queue N] [--page FILE] ADDRESS PORT\n";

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
  int pool_size = -1;     // the default scheduler
  int listen_queue = -1;  // the server's default
  std::string page_path;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    const std::string option = argv[first];
    if (option == "--keep-alive") {
      keep_alive = true;
    } else if (option == "--pool" && first + 1 < argc) {
      pool_size = NkSys::ParseIntDef(argv[++first], -1);
      if (pool_size < 0) {
        break;
      }
    } else if (option == "--listen-queue" && first + 1 < argc) {
      listen_queue = NkSys::ParseIntDef(argv[++first], -1);
      if (listen_queue < 1) {
        break;
      }
    } else if (option == "--page" && first + 1 < argc) {
      page_path = argv[++first];
    } else {
      break;
    }
  }
  if (argc - first != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string page;
  if (!page_path.empty()) {
    FILE* file = std::fopen(page_path.c_str(), "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "nkserve: cannot read %s\n", page_path.c_str());
      return 2;
    }
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
      page.append(chunk, got);
    }
    std::fclose(file);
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
    TNkSchedulerOfThreadPool pool;  // outlives the server, which may use it
    pool.SetPoolSize(pool_size);
    TNkHTTPServer server;
    server.SetName("nkserve");
    server.SetKeepAlive(keep_alive);
    if (listen_queue > 0) {
      server.SetListenQueue(listen_queue);
    }
    if (pool_size >= 0) {
      server.SetScheduler(&pool);
    }
    TNkSocketHandle* binding = server.Bindings().AddBinding();
    if (address.find(':') != std::string::npos) {
      binding->SetIPVersion(Nk_IPv6);
    }
    binding->SetIP(address);
    binding->SetPort(port);
    server.OnCommandGet = [&page, &page_path](TNkContext*, TNkHTTPRequestInfo* request,
                                               TNkHTTPResponseInfo* response) {
      if (page_path.empty()) {
        response->SetContentType("text/plain");
        response->SetBodyText(Page(*request));
      } else {
        response->SetContentType("text/html");
        response->SetBodyText(page);
      }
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
