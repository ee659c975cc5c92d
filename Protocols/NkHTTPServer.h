// TNkHTTPServer: the HTTP server as applications use it. It adds nothing to
// TNkCustomHTTPServer but publishes the two events an application assigns
// to answer requests: OnCommandGet (HEAD, GET and POST) and
// OnCreatePostStream (where request bodies go). Both fire on the worker
// threads, several at once. Copying: none (TObject).
#pragma once

#include "NkCustomHTTPServer.h"

class TNkHTTPServer : public TNkCustomHTTPServer {
 public:
  using TNkCustomHTTPServer::TNkCustomHTTPServer;

  using TNkCustomHTTPServer::OnCommandGet;
  using TNkCustomHTTPServer::OnCreatePostStream;
};
