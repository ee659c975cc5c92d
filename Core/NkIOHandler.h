// TNkIOHandler: the buffered reader and writer every connection talks
// through. It turns a byte source and sink into lines, exact byte counts,
// size-prefixed or until-closed streams, text, integers and streams written
// directly or collected in a buffer and sent in one go. It owns the read
// time-out rules, the maximum line length, the notice of a peer that closed,
// and the read and write work accounting. The class is abstract: a concrete
// handler supplies the source (FillFromSource, DetectDisconnect, PollSource)
// and the sink (WriteUnbuffered); TNkIOHandlerStack (NkIOHandlerStack.h) is
// the one over a socket.
//
// Threads: one thread drives a handler; nothing inside is locked. Another
// thread may only Close it, which ends a blocked wait (the socket handle's
// cross-thread close). Ownership: a handler is a component; a connection
// owns it or only refers to it (NkTCPConnection.h).
//
// Read time-outs, taken by every read: a positive number is milliseconds,
// TimeoutDefault means ReadTimeout, TimeoutInfinite waits without limit and
// 0 polls. A ReadTimeout of -1 or 0 waits without limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "NkBuffer.h"
#include "NkComponent.h"
#include "NkGlobal.h"
#include "Stream.h"
#include "StringList.h"

class TNkConnectionIntercept;
class TNkIOHandler;

inline constexpr int TimeoutDefault = -1;
inline constexpr int TimeoutInfinite = -2;

// What ReadLine does with a line longer than its limit.
enum TNkMaxLineAction {
  maException,  // raise ENkReadLnMaxLineLengthExceeded, consuming nothing
  maSplit,      // return the first part; the rest comes with the next read
};

// A handler class: makes a new handler with the given owner (may be null).
using TNkIOHandlerFactory = std::function<std::unique_ptr<TNkIOHandler>(TComponent* AOwner)>;

class TNkIOHandler : public TNkComponent {
 public:
  static constexpr int kDefaultMaxLineLength = 16384;
  static constexpr int kDefaultBufferSize = 32768;

  // Copying: none (TObject).
  explicit TNkIOHandler(TComponent* owner = nullptr);
  // Close (errors ignored), then frees the buffers.
  ~TNkIOHandler() override;

  // ---- Default handler class (process-wide, thread-safe) ----------------------

  // Makes `factory` the default handler class and adds it, once per class
  // name, to the known handler classes. Until another is registered the
  // default is TNkIOHandlerStack.
  static void RegisterDefaultHandlerClass(const std::string& class_name,
                                          TNkIOHandlerFactory factory);
  // A new handler of the default class.
  static std::unique_ptr<TNkIOHandler> CreateDefaultHandler(TComponent* owner = nullptr);
  // The names of the known handler classes, in the order of registration.
  static std::vector<std::string> KnownHandlerClasses();

  // ---- The source, supplied by the concrete handler ----------------------------

  // Waits up to `timeout` for the source and appends what arrives to
  // PendingInput. Returns the byte count, 0 when the peer is gone, -1 on a
  // time-out (or raises ENkReadTimeout "Read Timeout" with
  // `raise_on_timeout`). With `raise_if_disconnected` a missing connection
  // raises.
  virtual int FillFromSource(bool raise_if_disconnected, int timeout, bool raise_on_timeout) = 0;
  // Notices a lost peer; with `raise_if_disconnected` raises
  // ENkConnClosedGracefully when the peer is gone and input exists that is
  // empty (or, with `ignore_buffer`, whatever is held).
  virtual void DetectDisconnect(bool raise_if_disconnected, bool ignore_buffer) = 0;
  // Fills from the source if connected; never raises for a lost peer.
  virtual void PollSource(int timeout) = 0;
  // Waits until the source can be read; the base answers false.
  virtual bool WaitReadable(int timeout);

  // ---- Life cycle ----------------------------------------------------------------

  // Starts a connection: a new, empty PendingInput replaces the old one (its
  // bytes are discarded), PeerClosed is cleared, IsOpen and WasOpened set.
  virtual void Open();
  // Tells the intercept Disconnect; IsOpen becomes false. The held input
  // stays readable. Any thread (see the top of this file).
  virtual void Close();
  // Hook run by a server right after it accepted a connection into this
  // handler; the base does nothing.
  virtual void PrepareAccepted();
  // First DetectDisconnect (false, false); then true while open and either
  // the peer has not closed or unread input is held.
  virtual bool Connected();
  // Records that the peer closed the connection.
  virtual void MarkPeerClosed();

  // ---- Writing -----------------------------------------------------------------------

  // Nothing for an empty array. While buffering, appends the bytes and, once
  // FlushThreshold (> 0) bytes are held, sends exactly that many; otherwise
  // WriteUnbuffered.
  virtual void WriteBytes(TBytes bytes);
  // Sends the bytes now. The base checks the connection (DetectDisconnect
  // (true, true)) and lets the intercept see the bytes (BeforeSend); a
  // concrete handler calls it and then sends.
  virtual void WriteUnbuffered(TBytes bytes);
  // The text's bytes, one per character; nothing for empty text.
  virtual void WriteText(std::string_view text);
  // The text followed by CR LF.
  virtual void WriteLine(std::string_view text);
  // Every line followed by CR LF, after the line count as a 4-byte
  // big-endian integer with `write_count`, collected and sent in one write.
  // While buffering is already on, they join the bytes collected so far.
  virtual void WriteLines(const TStringList& lines, bool write_count = false);
  // Sends a stream in chunks of SendBufferSize: size < 0 from the position to
  // the end, 0 the whole stream from its start, > 0 that many bytes from the
  // position; with `write_size` a size prefix first (8 bytes with
  // Use64BitSizes, else 4). Raises ENkIoHandlerRequiresLargeStream for more
  // than 2147483647 bytes without Use64BitSizes, ENkNoDataToRead "No data to
  // read." when the stream ends early.
  virtual void WriteFromStream(TStream& stream, int64_t size = 0, bool write_size = false);
  // Sends a whole file; returns its size. ENkFileNotFound "File "<path>" not
  // found" when it does not exist.
  virtual int64_t WriteFileContents(const std::string& path);

  // Write buffering: BeginBuffering starts collecting (dropping anything
  // collected before) with an automatic flush size (<= 0: none);
  // FlushBuffered sends `count` collected bytes (-1 or more than held: all);
  // EndBuffering sends the rest and ends buffering, also when the send
  // raises; CancelBuffering ends it sending nothing; DropBuffered empties it.
  virtual void BeginBuffering(int threshold = -1);
  virtual void FlushBuffered(int count = -1);
  virtual void EndBuffering();
  virtual void CancelBuffering();
  virtual void DropBuffered();

  void WriteOneChar(char c);
  // With `convert`, in network byte order.
  void WriteNetInt32(int32_t value, bool convert = true);
  void WriteNetInt64(int64_t value, bool convert = true);

  // ---- Reading -----------------------------------------------------------------------

  // One line ending in `terminator` (empty: LF), returned without it; with
  // LF a CR right before it is dropped too, so lines may end in LF or CR LF.
  // A line longer than `max_length` (< 0: MaxLineLength; counting every
  // byte before the terminator, a CR too) follows MaxLineAction. Bytes already searched are never searched again. A
  // time-out returns "" with LastLineTimedOut set and keeps what is held; a
  // peer that closed before the line ended raises ENkConnClosedGracefully
  // and the partial line stays held.
  virtual std::string ReadLine(const std::string& terminator = "\n",
                               int timeout = TimeoutDefault, int max_length = -1);
  // Up to `max_tries` lines read and trimmed; the first that is not empty,
  // or "" after `max_tries` blank ones.
  virtual std::string ReadNonBlankLine(int max_tries = 2147483647);
  // count > 0: exactly `count` bytes into `dest` (appended, or at its start
  // without `append`), waiting with the default time-out (ENkReadTimeout
  // "Read Timeout"); a closed peer raises ENkConnClosedGracefully whatever
  // is held. count = -1: one fill with ReadTimeout, then everything held.
  virtual void ReadBytesExact(TBytes& dest, int count, bool append = true);
  // Reads `count` bytes into `stream` at its position, or first a size
  // prefix (count -1), or everything until the peer closes (`until_closed`).
  // The stream is pre-sized by at most 1 MiB and ends at the last byte
  // written. Fewer bytes than announced raise ENkConnClosedGracefully after
  // writing those that came.
  virtual void ReadToStream(TStream& stream, int64_t count = -1, bool until_closed = false);
  // Everything the peer sends until it closes; never raises.
  virtual std::string ReadUntilClosed();
  // Reads one typed line a character at a time, echoing it (or `mask` for
  // each character), with backspace and tab handling.
  virtual std::string InputLine(const std::string& mask = "", bool echo = true,
                                int max_length = -1, int tab_width = 8);
  // Reads lines into `dest` (a TStringList, or a TStream that gets each line
  // with CR LF) until one equals `delimiter`, which is not stored; returns
  // the count. ENkObjectTypeNotSupported "Object type not supported." for
  // another destination; ENkMaxCaptureLineExceeded "Maximum number of line
  // allowed exceeded" for more than CaptureLineLimit + 1 lines. With
  // `dot_unstuffing` a line starting with ".." loses its first dot.
  virtual int CaptureLines(TObject& dest, const std::string& delimiter = "",
                           bool dot_unstuffing = true);

  char ReadOneChar();
  // With `convert`, from network byte order.
  int32_t ReadNetInt32(bool convert = true);
  int64_t ReadNetInt64(bool convert = true);
  // Everything held as text (empty when nothing is).
  std::string TakeAllInput();
  // True when no input is held.
  bool InputIsEmpty() const;
  // Raises ENkConnClosedGracefully "Connection Closed Gracefully.".
  [[noreturn]] static void RaisePeerClosed();

  // ---- Settings ------------------------------------------------------------------

  // The peer as "host:port"; the base keeps the text as set.
  virtual std::string Destination() const;
  virtual void SetDestination(const std::string& destination);
  const std::string& Host() const { return host_; }
  virtual void SetHost(const std::string& host);
  int Port() const { return port_; }
  virtual void SetPort(int port);
  // Not owned; cleared when the intercept is destroyed.
  TNkConnectionIntercept* Intercept() const { return intercept_; }
  virtual void SetIntercept(TNkConnectionIntercept* intercept);

  int MaxLineLength() const { return max_line_length_; }
  void SetMaxLineLength(int length) { max_line_length_ = length; }
  TNkMaxLineAction MaxLineAction() const { return max_line_action_; }
  void SetMaxLineAction(TNkMaxLineAction action) { max_line_action_ = action; }
  // Bytes asked from the source per receive; chunk size of ReadToStream.
  int RecvBufferSize() const { return recv_buffer_size_; }
  void SetRecvBufferSize(int size) { recv_buffer_size_ = size; }
  // Chunk size of WriteFromStream.
  int SendBufferSize() const { return send_buffer_size_; }
  void SetSendBufferSize(int size) { send_buffer_size_ = size; }
  int ReadTimeout() const { return read_timeout_; }
  void SetReadTimeout(int milliseconds) { read_timeout_ = milliseconds; }
  // Used by a socket handler's connect: 0 without limit.
  int ConnectTimeout() const { return connect_timeout_; }
  void SetConnectTimeout(int milliseconds) { connect_timeout_ = milliseconds; }
  bool Use64BitSizes() const { return use_64bit_sizes_; }
  void SetUse64BitSizes(bool value) { use_64bit_sizes_ = value; }
  // Limit of CaptureLines; -1 (or 0): none.
  int CaptureLineLimit() const { return capture_line_limit_; }
  void SetCaptureLineLimit(int limit) { capture_line_limit_ = limit; }

  // ---- State ---------------------------------------------------------------------

  bool IsOpen() const { return is_open_.load(std::memory_order_acquire); }
  bool WasOpened() const { return was_opened_; }
  bool PeerClosed() const { return peer_closed_; }
  // Received and unread bytes; null before the first Open.
  TNkBuffer* PendingInput() const { return pending_input_.get(); }
  // Collected writes; null while not buffering.
  TNkBuffer* PendingOutput() const { return pending_output_.get(); }
  int FlushThreshold() const { return flush_threshold_; }
  bool LastLineSplit() const { return last_line_split_; }
  bool LastLineTimedOut() const { return last_line_timed_out_; }

 protected:
  // The base part of WriteUnbuffered: DetectDisconnect (true, true), then
  // the intercept's Send, which may replace the bytes.
  void BeforeSend(TBytes& bytes);
  // Lets the intercept see (and replace) received bytes, then appends them
  // to PendingInput; returns the number appended.
  int AppendReceived(TBytes bytes);
  void SetPeerClosed(bool closed) { peer_closed_ = closed; }
  // Forgets a destroyed intercept.
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string destination_;
  std::string host_;
  int port_ = 0;
  TNkConnectionIntercept* intercept_ = nullptr;
  int max_line_length_ = kDefaultMaxLineLength;
  TNkMaxLineAction max_line_action_ = maException;
  int recv_buffer_size_ = kDefaultBufferSize;
  int send_buffer_size_ = kDefaultBufferSize;
  int read_timeout_ = TimeoutDefault;
  int connect_timeout_ = 0;
  bool use_64bit_sizes_ = false;
  int capture_line_limit_ = -1;

  // Written by the driving thread; is_open_ also by a Close from another one.
  std::atomic<bool> is_open_{false};
  bool was_opened_ = false;
  bool peer_closed_ = false;
  std::unique_ptr<TNkBuffer> pending_input_;
  std::unique_ptr<TNkBuffer> pending_output_;
  int flush_threshold_ = -1;
  bool last_line_split_ = false;
  bool last_line_timed_out_ = false;
};
