// A page server straight on the TCP server, without the HTTP layer: each
// connection's step reads one request head line by line and answers it with
// a fixed page in one write. Beside the HTTP servers it shows what the
// connection and thread layers cost on their own.
//
// usage: nk_tcp_page_server PORT PAGE_FILE [--pool N] [--keep-alive]
//   listens on 127.0.0.1:PORT until SIGINT or SIGTERM; --pool runs the
//   connections on TNkSchedulerOfThreadPool with N parked threads at most;
//   --keep-alive keeps a connection for its next request unless the request
//   asks for "Connection: close".
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "NkContext.h"
#include "NkCustomTCPServer.h"
#include "NkGlobal.h"
#include "NkIOHandler.h"
#include "NkSchedulerOfThreadPool.h"
#include "NkSocketHandle.h"
#include "NkTCPConnection.h"

namespace {

int Usage() {
  std::cerr << "usage: nk_tcp_page_server PORT PAGE_FILE [--pool N] [--keep-alive]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return Usage();
  }
  const int port = std::atoi(argv[1]);
  std::ifstream page_file(argv[2], std::ios::binary);
  std::stringstream page;
  page << page_file.rdbuf();
  int pool_size = -1;
  bool keep_alive = false;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pool" && i + 1 < argc) {
      pool_size = std::atoi(argv[++i]);
    } else if (option == "--keep-alive") {
      keep_alive = true;
    } else {
      return Usage();
    }
  }
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(page.str().size()) + "\r\n";
  const std::string response = head + "\r\n" + page.str();
  const std::string closing_response = head + "Connection: close\r\n\r\n" + page.str();

  // The signals are taken by sigwait below; blocked before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::unique_ptr<TNkSchedulerOfThreadPool> pool;
  TNkCustomTCPServer server;
  server.SetName("Page");
  server.SetListenQueue(1024);
  TNkSocketHandle* binding = server.Bindings().AddBinding();
  binding->SetIP("127.0.0.1");
  binding->SetPort(port);
  if (pool_size >= 0) {
    pool = std::make_unique<TNkSchedulerOfThreadPool>();
    pool->SetPoolSize(pool_size);
    server.SetScheduler(pool.get());
  }
  server.OnServe = [&, keep_alive](TNkContext* AContext) {
    TNkIOHandler* io = AContext->PeerConnection()->IOHandler();
    bool close = !keep_alive;
    for (std::string line = io->ReadLine(); !line.empty(); line = io->ReadLine()) {
      close = close || SameTextLocale(line, "Connection: close");
    }
    io->WriteText(close ? closing_response : response);
    if (close) {
      AContext->PeerConnection()->Disconnect(true);
    }
  };
  server.SetActive(true);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.SetActive(false);
  return 0;
}
