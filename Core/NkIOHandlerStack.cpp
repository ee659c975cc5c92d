/*
 * Implements the socket handler's source and sink. FillFromSource is the receive loop every read
 * ends in: it takes bytes into a per-thread scratch area, passes them through AppendReceived and
 * uses DetectDisconnect to turn a peer close into a local Close and, when asked,
 * ENkConnClosedGracefully. WriteUnbuffered sends in a loop until every byte went out.
 * ConnectToPeer resolves the peer or proxy, connects directly or through TimedConnect and then
 * tunnels through an enabled proxy. TimedConnect and TNkConnectThread share a done flag under a
 * mutex and condition variable, and a time-out closes the socket to end the blocked connect.
 */
#include "NkIOHandlerStack.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "NkAntiFreezeBase.h"
#include "NkCustomTransparentProxy.h"
#include "NkException.h"
#include "NkResourceStrings.h"

namespace {

// The calling thread's receive area, at least `size` bytes. A receive asks
// for RecvBufferSize bytes (32 KiB) and mostly gets a few hundred: one area
// per thread, never cleared, spares a fresh zero-filled array per receive,
// which cost more than the receive itself. Memory the kernel never wrote
// into stays untouched.
uint8_t* ReceiveSpace(int size) {
  // The area only grows: a request for 32768 bytes followed by one for 4096 keeps the 32 KiB area.
  thread_local std::unique_ptr<uint8_t[]> space;
  thread_local int capacity = 0;
  if (capacity < size) {
    space.reset(new uint8_t[static_cast<size_t>(size)]);
    capacity = size;
  }
  return space.get();
}

}  // namespace

// ---- TNkIOHandlerStack -----------------------------------------------------------------

TNkIOHandlerStack::TNkIOHandlerStack(TComponent* owner) : TNkIOHandlerSocket(owner) {}

TNkIOHandlerStack::~TNkIOHandlerStack() = default;

int TNkIOHandlerStack::FillFromSource(bool raise_if_disconnected, int timeout,
                                      bool raise_on_timeout) {
  // ReadTimeout 5000 gives 5000 ms; ReadTimeout -1 or 0 gives an unlimited wait.
  if (timeout == TimeoutDefault) {
    timeout = ReadTimeout();
    if (timeout == -1 || timeout == 0) {
      timeout = TimeoutInfinite;
    }
  }
  // Raises before any wait when the socket is gone and no input is held.
  DetectDisconnect(raise_if_disconnected, false);
  if (!SocketAllocated()) {
    ENkException::ThrowIf(raise_if_disconnected, NkText::kNotConnectedPeer);
    return 0;
  }
  // Bytes that have already arrived are taken without waiting first: the
  // wait is only for a socket with nothing to read (one system call less
  // per read where the peer is ahead, as with a request sent right after
  // connecting). An anti-freeze keeps the wait, which serves the user
  // interface.
  const bool receive_first = WasOpened() && !TNkAntiFreezeBase::IsApplicable();
  int count;
  // The loop goes on while nothing was appended and a socket is held: a block the intercept
  // swallows leaves count 0 and waits again, while a peer close makes DetectDisconnect close the
  // socket and ends the loop with 0.
  do {
    uint8_t* space = ReceiveSpace(RecvBufferSize());
    // A negative result, and -1 whenever receive_first is off, falls through to the wait below.
    int received = receive_first && SocketAllocated()
                       ? SocketHandle()->ReceiveIfReady(space, RecvBufferSize())
                       : -1;
    if (received < 0) {
      // On a time-out nothing is appended and PendingInput stays as it was.
      if (!SocketHandle()->WaitReadable(timeout)) {
        ENkReadTimeout::ThrowIf(raise_on_timeout, NkText::kReadTimeout);
        return -1;
      }
      received = 0;
      if (!WasOpened()) {
        ENkException::ThrowIf(raise_if_disconnected, NkText::kNotConnectedPeer);
      } else {
        // Another thread may have closed the socket during the wait.
        ENkClosedSocket::ThrowIf(!SocketAllocated(), NkText::kSocketClosed);
        received = SocketHandle()->Receive(space, RecvBufferSize());
      }
    }
    // The received bytes are copied out of the shared scratch area before AppendReceived sees
    // them.
    count = received > 0 ? AppendReceived(TBytes(space, space + received)) : 0;
    // Only an empty receive means the peer closed; an intercept that
    // swallows a block just makes the wait go on.
    SetPeerClosed(received == 0);
    DetectDisconnect(raise_if_disconnected, false);
  } while (count == 0 && SocketAllocated());
  return count;
}

void TNkIOHandlerStack::DetectDisconnect(bool raise_if_disconnected, bool ignore_buffer) {
  bool disconnected;
  if (PeerClosed()) {
    // The socket is closed and hsDisconnected reported once; later calls find no socket and only
    // set disconnected.
    if (SocketAllocated()) {
      Close();
      ReportStatus(hsDisconnected);
    }
    disconnected = true;
  } else {
    disconnected = !SocketAllocated();
  }
  // Before the first Open there is no PendingInput and nothing raises. With ignore_buffer a lost
  // peer raises even while input is held; without it only when input is empty, so the peer's last
  // bytes stay readable.
  if (disconnected && raise_if_disconnected && PendingInput() != nullptr &&
      (ignore_buffer || PendingInput()->Size() == 0)) {
    RaisePeerClosed();
  }
}

void TNkIOHandlerStack::PollSource(int timeout) {
  if (Connected()) {
    FillFromSource(false, timeout, false);
  }
}

bool TNkIOHandlerStack::Connected() {
  // A zero time-out takes bytes that already arrived and notices a close without waiting or
  // raising.
  FillFromSource(false, 0, false);
  return TNkIOHandlerSocket::Connected();
}

bool TNkIOHandlerStack::WaitReadable(int timeout) {
  if (SocketHandle() == nullptr) {
    RaisePeerClosed();
  }
  return SocketHandle()->WaitReadable(timeout);
}

void TNkIOHandlerStack::WriteUnbuffered(TBytes bytes) {
  BeforeSend(bytes);
  ENkException::ThrowIf(SocketHandle() == nullptr, NkText::kNotConnectedPeer);
  const int length = static_cast<int>(bytes.size());
  int offset = 0;
  // Send may take part of the bytes, so offset advances by each result; a result of 0 marks the
  // peer closed and DetectDisconnect then closes the socket and may raise.
  while (offset < length) {
    const int sent = SocketHandle()->Send(bytes, offset, length - offset);
    TNkAntiFreezeBase::YieldToApplication(false);
    SetPeerClosed(sent == 0);
    DetectDisconnect(true, false);
    AdvanceWork(wmWrite, sent);
    offset += sent;
  }
}

void TNkIOHandlerStack::ConnectToPeer() {
  TNkIOHandlerSocket::ConnectToPeer();
  // While bypassed this is null; a default TNkSocksInfo is not enabled, so both connect directly.
  TNkCustomTransparentProxy* proxy = TransparentProxy();
  const bool via_proxy = proxy != nullptr && proxy->IsEnabled();
  const std::string host = via_proxy ? proxy->Host() : Host();
  const TNkIPVersion version = via_proxy ? proxy->IPVersion() : IPVersion();
  const int port = via_proxy ? proxy->Port() : Port();

  const bool is_address =
      version == Nk_IPv6 ? !CanonicalIPv6Text(host).empty() : TNkStack::IsIPv4Text(host);
  std::string address = host;
  if (!is_address) {
    ReportStatus(hsResolving, {host});
    address = GlobalStack()->ResolveAddress(host, version);
  }
  SocketHandle()->SetPeerAddress(address, port, version);
  ReportStatus(hsConnecting, {SocketHandle()->RemoteIP()});

  // A nonzero ConnectTimeout wins (negative means unlimited inside TimedConnect); otherwise an
  // anti-freeze gets its own limit so the interface keeps running; otherwise the connect blocks.
  if (ConnectTimeout() != 0) {
    TimedConnect(ConnectTimeout());
  } else if (TNkAntiFreezeBase::IsApplicable()) {
    TimedConnect(kAntiFreezeConnectTimeout);
  } else {
    SocketHandle()->Connect();
  }
  if (via_proxy) {
    // The tunnel target is the handler's own Host, Port and IPVersion, not the proxy's.
    proxy->TunnelTo(this, Host(), Port(), IPVersion());
  }
}

void TNkIOHandlerStack::TimedConnect(int timeout) {
  using Clock = std::chrono::steady_clock;
  // With a negative timeout the deadline is computed but never checked.
  const bool unlimited = timeout < 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);

  TNkConnectThread thread(*SocketHandle());
  thread.Start();
  bool done = false;
  for (;;) {
    int wait = kConnectWaitStep;
    if (!unlimited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - Clock::now())
                            .count();
      if (left <= 0) {
        break;
      }
      // The step is cut to the time left: with 30 ms left, a longer step waits only 30 ms.
      wait = static_cast<int>(std::min<int64_t>(wait, left));
    }
    done = thread.WaitDone(wait);
    if (done) {
      break;
    }
    TNkAntiFreezeBase::YieldToApplication(true);
  }
  // The last zero wait catches a connect that ended right at the deadline. Otherwise the thread is
  // told to stop, the socket is closed to end its blocked connect, and it is joined before raising
  // so it no longer touches the handle.
  if (!done && !thread.WaitDone(0)) {
    thread.Terminate();
    Close();  // ends the blocked connect
    thread.WaitFor();
    ENkConnectTimeout::Throw(NkText::kConnectTimeout);
  }
  thread.WaitFor();
  // Failed is never set for the two codes a time-out Close causes.
  if (thread.Failed()) {
    if (thread.ConnectError() != 0) {
      ENkSocketError::Throw(thread.ConnectError(), thread.ConnectErrorText());
    }
    ENkConnectException::Throw(thread.ConnectErrorText());
  }
}

// ---- TNkConnectThread ---------------------------------------------------------------------

TNkConnectThread::TNkConnectThread(TNkSocketHandle& handle) : TThread(true), handle_(handle) {}

TNkConnectThread::~TNkConnectThread() { TerminateAndWaitForBody(); }

bool TNkConnectThread::WaitDone(int timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  // A negative time-out waits without limit; the predicate also covers a done_ set before the wait
  // began.
  if (timeout < 0) {
    ended_.wait(hold, [this] { return done_; });
    return true;
  }
  return ended_.wait_for(hold, std::chrono::milliseconds(timeout), [this] { return done_; });
}

void TNkConnectThread::Execute() {
  NameCurrentThread("NkConnect");
  try {
    handle_.Connect();
  } catch (const ENkSocketError& e) {
    // 10009 and 10038: the socket was closed under the connect (time-out).
    if (e.SocketErrorCode() != 10009 && e.SocketErrorCode() != 10038) {
      failed_ = true;
      connect_error_ = e.SocketErrorCode();
      connect_error_text_ = e.Message();
    }
  } catch (const Exception& e) {
    failed_ = true;
    connect_error_text_ = e.Message();
  } catch (const std::exception& e) {
    failed_ = true;
    connect_error_text_ = e.what();
  }
  Terminate();
  {
    std::lock_guard<std::mutex> hold(lock_);
    // done_ is set under the lock so a waiter cannot miss it; notify_all follows after the lock is
    // released.
    done_ = true;
  }
  ended_.notify_all();
}
