#include "NkServerIOHandlerSocket.h"

#include <cerrno>

#include "NkException.h"
#include "NkIOHandlerSocket.h"
#include "NkSocketHandle.h"
#include "NkStackBSDBase.h"
#include "NkThread.h"

namespace {

// Failures of accept that concern only the one connection being taken (the
// peer gave up, a network error pending on it, or nothing left to take):
// the next connection may well succeed, so they are not worth a report.
bool IsConnectionAcceptError(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

}  // namespace

TNkServerIOHandlerSocket::TNkServerIOHandlerSocket(TComponent* owner)
    : TNkServerIOHandler(owner) {}

TNkServerIOHandlerSocket::~TNkServerIOHandlerSocket() = default;

std::unique_ptr<TNkIOHandler> TNkServerIOHandlerSocket::Accept(TNkSocketHandle* binding,
                                                               TNkThread* listener_thread,
                                                               TNkYarn* /*yarn*/) {
  NK_ASSERT(io_handler_socket_class_ != nullptr && binding != nullptr && listener_thread != nullptr);
  std::unique_ptr<TNkIOHandlerSocket> handler = io_handler_socket_class_(nullptr);
  handler->Open();
  for (;;) {
    if (listener_thread->IsStopped()) {
      return nullptr;
    }
    // A blocking listener is waited on first; a non-blocking one only
    // when nothing is pending.
    if (!binding->NonBlocking() && !binding->SelectReadable(kAcceptWaitMs)) {
      continue;
    }
    if (handler->SocketHandle()->Accept(*binding)) {
      break;
    }
    const int error = errno;  // accept's own, before anything else can change it
    // A stopped listener's socket is closed under it: that is no failure.
    if (listener_thread->IsStopped()) {
      return nullptr;
    }
    if (!binding->IsAllocated()) {
      TNkStackBSDBase::ThrowSocketError(TNkStackBSDBase::SocketErrorFromErrno(EBADF));
    }
    if (binding->NonBlocking() && error == EAGAIN) {  // nothing pending
      binding->SelectReadable(kAcceptWaitMs);
      continue;
    }
    if (!IsConnectionAcceptError(error)) {
      TNkStackBSDBase::ThrowSocketError(TNkStackBSDBase::SocketErrorFromErrno(error));
    }
  }
  handler->PrepareAccepted();
  return handler;
}
