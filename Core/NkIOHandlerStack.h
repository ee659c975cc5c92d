// TNkIOHandlerStack: the socket I/O handler over the process-wide socket
// stack, the one concrete handler of the library and the default handler
// class. It fills the input buffer from the socket with a time-out, notices
// a peer that closed, sends in a loop until every byte is out, and connects
// with an optional time-out (ConnectTimeout), which runs the blocking
// connect on a short-lived side thread (TNkConnectThread) and closes the
// socket from the calling thread when the time is up.
// Threads and ownership as TNkIOHandler.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "NkIOHandlerSocket.h"
#include "Thread.h"

class TNkIOHandlerStack : public TNkIOHandlerSocket {
 public:
  // How often a timed connect lets the anti-freeze hook run while it waits.
  static constexpr int kConnectWaitStep = 125;
  // The time limit of a connect while the anti-freeze hook applies.
  static constexpr int kAntiFreezeConnectTimeout = 120000;

  // Copying: none (TObject).
  explicit TNkIOHandlerStack(TComponent* owner = nullptr);
  ~TNkIOHandlerStack() override;

  // Waits up to `timeout` (TimeoutDefault: ReadTimeout, where -1 and 0 mean
  // without limit) for the socket, receives up to RecvBufferSize bytes and
  // appends them. Returns the count, 0 when the peer closed (the socket is
  // then closed and hsDisconnected reported), -1 on a time-out. Raises
  // ENkException "Not Connected" without a socket, ENkClosedSocket
  // "Disconnected." when the socket was closed during the wait,
  // ENkReadTimeout / ENkConnClosedGracefully as asked, and socket errors.
  int FillFromSource(bool raise_if_disconnected, int timeout, bool raise_on_timeout) override;
  // After the peer closed: closes the socket and reports hsDisconnected
  // (once). Then, when no socket is held and raising is asked, raises
  // ENkConnClosedGracefully if input exists that is empty (or, with
  // `ignore_buffer`, whatever is held).
  void DetectDisconnect(bool raise_if_disconnected, bool ignore_buffer) override;
  void PollSource(int timeout) override;
  // Takes in what has arrived without waiting (noticing a close), then
  // answers as TNkIOHandlerSocket. A reset connection raises its socket error.
  bool Connected() override;
  // The socket's readability wait; ENkConnClosedGracefully without a socket.
  bool WaitReadable(int timeout) override;
  // Sends every byte, reporting each send as write work. Raises
  // ENkConnClosedGracefully when the peer is known to have closed, and
  // socket errors.
  void WriteUnbuffered(TBytes bytes) override;

 protected:
  // The socket part, then resolves the target (the proxy when one is set
  // and enabled, reporting hsResolving for a host name), reports
  // hsConnecting and connects: with ConnectTimeout != 0 within that time
  // (ENkConnectTimeout "Connect timed out." leaves the handler closed;
  // -1: without limit), otherwise directly. Through a proxy the tunnel to
  // Host:Port is negotiated afterwards.
  void ConnectToPeer() override;

 private:
  void TimedConnect(int timeout);
};

// The side thread of a timed connect: connects the socket handle and
// records how that failed. A close of the handle from another thread ends
// the connect, and that failure is not recorded. Created and waited for by
// TNkIOHandlerStack; the handle must outlive it.
class TNkConnectThread : public TThread {
 public:
  // Copying: none (TObject). Created suspended; Start runs the connect.
  explicit TNkConnectThread(TNkSocketHandle& handle);
  // Waits for the body to end.
  ~TNkConnectThread() override;

  // Waits up to `timeout` ms (negative: without limit) for the connect to
  // end; true when it has. Any thread.
  bool WaitDone(int timeout);
  // Whether the connect failed (not counting a close from another thread),
  // the socket error code of the failure (0: none) and its message. Read
  // them once WaitDone answered true.
  bool Failed() const { return failed_; }
  int ConnectError() const { return connect_error_; }
  const std::string& ConnectErrorText() const { return connect_error_text_; }

 protected:
  void Execute() override;

 private:
  TNkSocketHandle& handle_;
  std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;  // guarded by lock_
  // Written by the thread before done_ is set.
  bool failed_ = false;
  int connect_error_ = 0;
  std::string connect_error_text_;
};
