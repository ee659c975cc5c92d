// What every BSD-style socket stack shares: the rule that turns a failed
// socket call into an exception, the socket error numbers and texts, the
// address text conversions, the byte-array send and receive wrappers and
// the multicast options. The system calls themselves are TNkStackPosix's.
//
// Socket errors carry the numbers of the table below whatever the system
// calls them: the error of a failed call (errno) is translated once, by
// SocketErrorFromErrno, so a refused connect reads "Socket Error # 10061\r\n
// Connection refused." on every system. An errno without a table entry
// keeps its own number and has an empty text. Everything here is
// thread-safe; the last error is the calling thread's.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "NkStack.h"

class TNkStackBSDBase : public TNkStack {
 public:
  ~TNkStackBSDBase() override;

  // ---- From a failed call to an exception (class-level) ---------------------

  // `result` unchanged unless it is -1, which raises the last socket error.
  static int CheckSocketResult(int result);
  // 0 when `result` is not -1; when it is -1 and the last socket error is
  // one of `codes`, that code; otherwise raises the last socket error.
  static int CheckSocketResultAllowing(int result, std::initializer_list<int> codes);
  // Raises ENkSocketError (ENkNotASocket for 10038) with SocketErrorText
  // (code) and `code` as its SocketErrorCode.
  [[noreturn]] static void ThrowSocketError(int code);
  // ThrowSocketError (LastSocketError ()).
  [[noreturn]] static void ThrowLastSocketError();
  // "Socket Error # <code>\r\n<text of the code>" (empty text when unlisted).
  static std::string SocketErrorText(int code);
  // The text of a socket error number; empty when it has none.
  static std::string SocketErrorMessage(int code);
  // The calling thread's last socket error, as a table number.
  static int LastSocketError();
  // The table number of a system error number (errno).
  static int SocketErrorFromErrno(int errno_value);
  // The socket error number of a name resolver result (getaddrinfo /
  // getnameinfo): an unknown name is 11001 ("Host not found."); a system
  // failure raises the system error (EOSError).
  static int ResolverErrorToSocketError(int resolver_result);
  // True when `result` failed with "Operation would block." (10035); other
  // failures raise.
  static bool IsWouldBlock(int result);
  // ENkIPVersionUnsupported "The requested IPVersion / Address family is
  // not supported.".
  [[noreturn]] static void ThrowIPVersionUnsupported();

  // ---- Address texts (class-level) -------------------------------------------

  // IPv4: 4 bytes in dotted decimal; IPv6: 16 bytes in network order as
  // eight groups of upper-case hexadecimal ("0:0:0:0:0:0:0:1").
  static std::string AddressToText(const uint8_t* address, TNkIPVersion version);
  // The bytes of an address text (4 for IPv4, 16 in network order for
  // IPv6) into `address`. IPv4: four dot-separated numbers, each taken
  // modulo 256 (a non-number raises EConvertError); IPv6: invalid text
  // raises ENkInvalidIPv6Address.
  static void TextToAddress(const std::string& text, uint8_t* address, TNkIPVersion version);

  // ---- Byte-array operations -------------------------------------------------

  TNkStackSocketHandle OpenSocket(int type, int protocol, TNkIPVersion version,
                                  bool overlapped = false) override;
  int Receive(TNkStackSocketHandle socket, TBytes& bytes) override;
  int ReceiveInto(TNkStackSocketHandle socket, uint8_t* buffer, int length) override;
  int Send(TNkStackSocketHandle socket, const TBytes& bytes, int offset = 0,
           int size = -1) override;
  int ReceiveDatagram(TNkStackSocketHandle socket, TBytes& bytes, std::string& ip, int& port,
                      TNkIPVersion version) override;
  int SendTo(TNkStackSocketHandle socket, const TBytes& bytes, const std::string& ip, int port,
             TNkIPVersion version) override;
  void SetMulticastTimeToLive(TNkStackSocketHandle socket, int value,
                              TNkIPVersion version) override;
  void SetMulticastLoop(TNkStackSocketHandle socket, bool on, TNkIPVersion version) override;
  void JoinMulticastGroup(TNkStackSocketHandle socket, const std::string& group,
                          const std::string& local_ip, TNkIPVersion version) override;
  void LeaveMulticastGroup(TNkStackSocketHandle socket, const std::string& group,
                           const std::string& local_ip, TNkIPVersion version) override;

  // ---- System calls supplied by the concrete stack ----------------------------

  // Closes the socket; unchecked.
  virtual int CloseRaw(TNkStackSocketHandle socket) = 0;
  // Receives / sends `length` bytes at `buffer`: RawReceive is unchecked,
  // RawSend checked.
  virtual int RawReceive(TNkStackSocketHandle socket, void* buffer, int flags, int length) = 0;
  virtual int RawSend(TNkStackSocketHandle socket, const void* buffer, int flags,
                      int length) = 0;
  // True when a stream socket of the family can be opened.
  virtual bool IsIPVersionSupported(TNkIPVersion version) = 0;
  // Sets an option from a buffer; checked.
  virtual void WriteSocketOptionBuffer(TNkStackSocketHandle socket, int level, int option,
                                       const void* buffer, int length) = 0;
  // The port of a service name, or the name read as a number; otherwise
  // ENkInvalidServiceName "<name> is not a valid service.".
  virtual int ServiceNameToPort(const std::string& name) = 0;
  // The service name of a port and its aliases, official name first;
  // empty when the port has no service name.
  virtual std::unique_ptr<TStringList> PortToServiceNames(int port) = 0;
  // Receives one datagram into `buffer` and its sender; unchecked.
  virtual int RawReceiveFrom(TNkStackSocketHandle socket, void* buffer, TNkIPVersion version,
                             int& port, std::string& ip, int flags, int length) = 0;
  // Sends one datagram; ENkPackageSizeTooBig when it is too long, the
  // socket error otherwise, ENkNotAllBytesSent when sent short.
  virtual int RawSendTo(TNkStackSocketHandle socket, const void* buffer, TNkIPVersion version,
                        int port, const std::string& ip, int flags, int length) = 0;
  // A new socket of the address family; unchecked.
  virtual TNkStackSocketHandle RawOpenSocket(TNkIPVersion version, int type, int protocol,
                                             bool overlapped) = 0;
  // Reads an option into a buffer; checked.
  virtual void RawReadSocketOption(TNkStackSocketHandle socket, int level, int option,
                                   void* buffer, int& length) = 0;
  // Switches between blocking and non-blocking calls; checked.
  virtual void SetBlockingMode(TNkStackSocketHandle socket, bool blocking) = 0;
  bool SetNonBlocking(TNkStackSocketHandle socket) override;

 protected:
  TNkStackBSDBase();
};
