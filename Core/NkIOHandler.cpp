/*
 * A base socket-less I/O handler: a process-wide registry of the default handler class, open and
 * close state, optionally buffered writing, and reads of lines, exact byte counts and streams.
 * Reads pull bytes into pending_input_ through FillFromSource, and received bytes enter it through
 * AppendReceived after the intercept has seen them. Reads then take from that buffer. Writes go
 * through WriteBytes, either straight to WriteUnbuffered or into pending_output_ between
 * BeginBuffering and EndBuffering. Open creates pending_input_, whose callback reports read
 * progress through AdvanceWork. StartWork and FinishWork bracket long transfers, with FinishWork
 * run on both normal and exceptional exits.
 */
#include "NkIOHandler.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "NkConnectionIntercept.h"
#include "NkException.h"
#include "NkIOHandlerStack.h"
#include "NkResourceStrings.h"
#include "NkStack.h"
#include "NkStreamVCL.h"

namespace {

// The most a stream is grown ahead of bytes announced by the peer: a size
// prefix or a "Content-Length" is only a claim until the bytes arrive.
constexpr int64_t kPresizeLimit = int64_t{1} << 20;

// The default line terminator; ReadLine also strips a CR before it.
const std::string kLF = "\n";

// Block copies: a char-to-byte range copy goes byte by byte.
TBytes TextBytes(std::string_view text, std::string_view suffix = {}) {
  TBytes bytes(text.size() + suffix.size());
  if (!text.empty()) {
    std::memcpy(bytes.data(), text.data(), text.size());
  }
  if (!suffix.empty()) {
    std::memcpy(bytes.data() + text.size(), suffix.data(), suffix.size());
  }
  return bytes;
}

// The process-wide handler classes: the default and the known ones.
class THandlerRegistry {
 public:
  // A function-local static, so it is built once, on first use, even with several threads racing.
  static THandlerRegistry& Instance() {
    static THandlerRegistry registry;
    return registry;
  }

  // A name is listed once, but every call replaces the default factory, so the latest registration
  // wins even for a name already known.
  void Register(const std::string& class_name, TNkIOHandlerFactory factory) {
    std::lock_guard<std::mutex> hold(lock_);
    if (std::find(known_.begin(), known_.end(), class_name) == known_.end()) {
      known_.push_back(class_name);
    }
    default_factory_ = std::move(factory);
  }

  TNkIOHandlerFactory DefaultFactory() {
    std::lock_guard<std::mutex> hold(lock_);
    return default_factory_;
  }

  std::vector<std::string> Known() {
    std::lock_guard<std::mutex> hold(lock_);
    return known_;
  }

 private:
  // The socket handler is the default from the start.
  THandlerRegistry() {
    Register("TNkIOHandlerStack", [](TComponent* owner) -> std::unique_ptr<TNkIOHandler> {
      return std::make_unique<TNkIOHandlerStack>(owner);
    });
  }

  std::mutex lock_;
  TNkIOHandlerFactory default_factory_;  // guarded by lock_
  std::vector<std::string> known_;       // guarded by lock_
};

}  // namespace

TNkIOHandler::TNkIOHandler(TComponent* owner) : TNkComponent(owner) {}

TNkIOHandler::~TNkIOHandler() {
  try {
    // Qualified so only this class's Close runs; in a destructor a derived override is already
    // gone.
    TNkIOHandler::Close();
  } catch (...) {  // a destructor never throws
  }
}

// ---- Default handler class -----------------------------------------------------------

void TNkIOHandler::RegisterDefaultHandlerClass(const std::string& class_name,
                                               TNkIOHandlerFactory factory) {
  THandlerRegistry::Instance().Register(class_name, std::move(factory));
}

std::unique_ptr<TNkIOHandler> TNkIOHandler::CreateDefaultHandler(TComponent* owner) {
  return THandlerRegistry::Instance().DefaultFactory()(owner);
}

std::vector<std::string> TNkIOHandler::KnownHandlerClasses() {
  return THandlerRegistry::Instance().Known();
}

// ---- Life cycle ----------------------------------------------------------------------

bool TNkIOHandler::WaitReadable(int /*timeout*/) { return false; }

void TNkIOHandler::Open() {
  // Marked closed first and open last, so the state reads closed while the buffer is replaced. A
  // new pending_input_ drops any bytes left from an earlier connection.
  is_open_.store(false, std::memory_order_release);
  peer_closed_ = false;
  pending_input_ = std::make_unique<TNkBuffer>(
      [this](TNkBuffer* /*buffer*/, int count) { AdvanceWork(wmRead, count); });
  was_opened_ = true;
  is_open_.store(true, std::memory_order_release);
}

// pending_input_ is kept, so bytes already held can still be taken with TakeAllInput after Close.
void TNkIOHandler::Close() {
  if (intercept_ != nullptr) {
    intercept_->Disconnect();
  }
  is_open_.store(false, std::memory_order_release);
}

void TNkIOHandler::PrepareAccepted() {}

bool TNkIOHandler::Connected() {
  DetectDisconnect(false, false);
  // A peer that has closed still counts as connected while bytes are held. Example: closed with 5
  // bytes held gives true, so readers can drain them.
  return IsOpen() && pending_input_ != nullptr &&
         (!peer_closed_ || pending_input_->Size() > 0);
}

void TNkIOHandler::MarkPeerClosed() { peer_closed_ = true; }

// ---- Writing -------------------------------------------------------------------------

void TNkIOHandler::WriteBytes(TBytes bytes) {
  // Empty writes are dropped, so they never reach the intercept.
  if (bytes.empty()) {
    return;
  }
  if (pending_output_ == nullptr) {
    WriteUnbuffered(std::move(bytes));
    return;
  }
  pending_output_->Append(std::move(bytes));
  // A threshold of 0 or less disables automatic flushing. Example: threshold 100 and 150 held
  // sends 100 and keeps 50.
  if (flush_threshold_ > 0 && pending_output_->Size() >= flush_threshold_) {
    FlushBuffered(flush_threshold_);
  }
}

// In this base, sending ends at BeforeSend: the disconnect check and the intercept.
void TNkIOHandler::WriteUnbuffered(TBytes bytes) { BeforeSend(bytes); }

void TNkIOHandler::BeforeSend(TBytes& bytes) {
  DetectDisconnect(true, true);
  if (intercept_ != nullptr) {
    // The intercept gets the bytes by reference and may change them before they go out.
    intercept_->Send(bytes);
  }
}

void TNkIOHandler::WriteText(std::string_view text) {
  if (!text.empty()) {
    WriteBytes(TextBytes(text));
  }
}

void TNkIOHandler::WriteLine(std::string_view text) { WriteBytes(TextBytes(text, "\r\n")); }

void TNkIOHandler::WriteLines(const TStringList& lines, bool write_count) {
  // The whole list is buffered and sent as one flush unless the caller is already buffering; in
  // that case the caller's buffering is left alone.
  const bool was_buffering = pending_output_ != nullptr;
  if (!was_buffering) {
    BeginBuffering();
  }
  try {
    if (write_count) {
      WriteNetInt32(lines.Count(), true);
    }
    for (int i = 0; i < lines.Count(); ++i) {
      WriteLine(lines[i]);
    }
  } catch (...) {
    if (!was_buffering) {
      try {
        EndBuffering();
      } catch (...) {  // the first failure is the one reported
      }
    }
    throw;
  }
  if (!was_buffering) {
    EndBuffering();
  }
}

void TNkIOHandler::WriteFromStream(TStream& stream, int64_t size, bool write_size) {
  // A negative size means the rest from the current position; zero means the whole stream from its
  // start. Example: a 1000-byte stream at position 200 sends 800 for -1, and 1000 for 0.
  if (size < 0) {
    size = stream.Size() - stream.Position();
  } else if (size == 0) {
    size = stream.Size();
    stream.SetPosition(0);
  }
  // A size that does not fit 32 bits needs 64-bit size prefixes, even when no prefix is written.
  ENkIoHandlerRequiresLargeStream::ThrowIf(size > INT_MAX && !use_64bit_sizes_, "");
  if (write_size) {
    if (use_64bit_sizes_) {
      WriteNetInt64(size, true);
    } else {
      WriteNetInt32(static_cast<int32_t>(size), true);
    }
  }
  StartWork(wmWrite, size);
  try {
    while (size > 0) {
      TBytes bytes;
      // Chunks of send_buffer_size_: 800 bytes with a 512 buffer go as 512 then 288. A stream that
      // ends early raises ENkNoDataToRead.
      const int64_t read = TNkStreamHelperVCL::StreamReadBytes(
          &stream, bytes, std::min<int64_t>(send_buffer_size_, size));
      ENkNoDataToRead::ThrowIf(read <= 0, NkText::kNoDataToRead);
      bytes.resize(static_cast<size_t>(read));
      WriteBytes(std::move(bytes));
      size -= read;
    }
  } catch (...) {
    FinishWork(wmWrite);
    throw;
  }
  FinishWork(wmWrite);
}

int64_t TNkIOHandler::WriteFileContents(const std::string& path) {
  ENkFileNotFound::ThrowIfNot(NkSys::FileExists(path),
                              FormatEnglish(NkText::kFileNotFound, {path}));
  TReadFileExclusiveStream file(path);
  WriteFromStream(file, 0, false);
  return file.Size();
}

void TNkIOHandler::BeginBuffering(int threshold) {
  // Starting again while buffering discards the unsent buffered bytes.
  if (pending_output_ != nullptr) {
    pending_output_->Clear();
  } else {
    pending_output_ = std::make_unique<TNkBuffer>();
  }
  flush_threshold_ = threshold;
}

void TNkIOHandler::FlushBuffered(int count) {
  if (pending_output_ == nullptr || pending_output_->Size() == 0) {
    return;
  }
  // A negative count, or more than is held, flushes everything.
  if (count < 0 || count > pending_output_->Size()) {
    count = pending_output_->Size();
  }
  TBytes bytes;
  pending_output_->TakeBytes(bytes, count);
  WriteUnbuffered(std::move(bytes));
}

void TNkIOHandler::EndBuffering() {
  try {
    FlushBuffered(-1);
  } catch (...) {
    // The buffer is dropped even when the flush fails, so the handler is back to unbuffered writes
    // and unsent bytes are lost.
    pending_output_.reset();
    throw;
  }
  pending_output_.reset();
}

void TNkIOHandler::CancelBuffering() {
  // Dropping first leaves EndBuffering nothing to send.
  DropBuffered();
  EndBuffering();
}

void TNkIOHandler::DropBuffered() {
  if (pending_output_ != nullptr) {
    pending_output_->Clear();
  }
}

void TNkIOHandler::WriteOneChar(char c) { WriteBytes(CharToBytes(c)); }

void TNkIOHandler::WriteNetInt32(int32_t value, bool convert) {
  if (convert) {
    // Converted to network order through the global stack before the 4 bytes are queued.
    value = static_cast<int32_t>(GlobalStack()->ToNetworkOrder32(static_cast<uint32_t>(value)));
  }
  WriteBytes(Int32ToBytes(value));
}

void TNkIOHandler::WriteNetInt64(int64_t value, bool convert) {
  if (convert) {
    value = static_cast<int64_t>(GlobalStack()->ToNetworkOrder64(static_cast<uint64_t>(value)));
  }
  WriteBytes(Int64ToBytes(value));
}

// ---- Reading -------------------------------------------------------------------------

std::string TNkIOHandler::ReadLine(const std::string& terminator_text, int timeout,
                                   int max_length) {
  // A negative max_length takes max_line_length_; zero disables the length checks, which all
  // require max_length > 0.
  if (max_length < 0) {
    max_length = max_line_length_;
  }
  const std::string& terminator = terminator_text.empty() ? kLF : terminator_text;
  const int terminator_length = static_cast<int>(terminator.size());
  last_line_split_ = false;
  last_line_timed_out_ = false;
  const uint32_t start = timeout >= 0 ? CurrentTicks() : 0;
  int found = -1;
  int searched = 0;  // held bytes already searched; they are not searched again

  // Under maException this raises; otherwise it returns the first max_length bytes as a split
  // line, and the rest stays held.
  auto too_long = [&]() -> std::string {
    ENkReadLnMaxLineLengthExceeded::ThrowIf(max_line_action_ == maException,
                                            NkText::kMaxLineLengthExceeded);
    last_line_split_ = true;
    return pending_input_->TakeText(max_length);
  };

  for (;;) {
    const int held = pending_input_ != nullptr ? pending_input_->Size() : 0;
    if (held > 0) {
      // A terminator of several bytes may begin in the bytes searched before.
      const int from = std::max(0, searched - terminator_length + 1);
      found = held > searched ? pending_input_->Find(terminator, from) : -1;
      searched = held;
    }
    if (max_length > 0 && found > max_length) {
      return too_long();
    }
    if (found != -1) {
      break;
    }
    if (max_length > 0 && searched > max_length) {
      return too_long();
    }
    DetectDisconnect(true, true);
    const int filled = FillFromSource(true, timeout, false);
    // A fill result of -1, or the elapsed ticks reaching a non-negative timeout, ends the call
    // with an empty string and last_line_timed_out_ set.
    last_line_timed_out_ =
        filled == -1 ||
        (timeout >= 0 && TicksElapsed(start, CurrentTicks()) >= static_cast<uint32_t>(timeout));
    if (last_line_timed_out_) {
      return std::string();
    }
    if (filled == 0) {  // the peer is gone before the line ended
      DetectDisconnect(true, true);
      RaisePeerClosed();
    }
  }

  // Example: held "abc\r\nxyz" with the default terminator gives found 4. Five bytes are taken,
  // cut to "abc\r", and the CR is dropped, giving "abc"; "xyz" stays held.
  std::string line = pending_input_->TakeText(found + terminator_length);
  line.resize(static_cast<size_t>(found));
  if (terminator == kLF && found > 0 && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

std::string TNkIOHandler::ReadNonBlankLine(int max_tries) {
  for (int i = 0; i < max_tries; ++i) {
    // Lines are trimmed, so whitespace-only lines count as blank. After max_tries blank lines the
    // result is empty.
    std::string line = NkSys::TrimBoth(ReadLine());
    if (!line.empty()) {
      return line;
    }
  }
  return std::string();
}

void TNkIOHandler::ReadBytesExact(TBytes& dest, int count, bool append) {
  if (count > 0) {
    // Fills until count bytes are held; a fill of 0 means no more can come and raises
    // ENkConnClosedGracefully.
    while (pending_input_ == nullptr || pending_input_->Size() < count) {
      const int filled = FillFromSource(false, TimeoutDefault, true);
      DetectDisconnect(true, true);
      if (filled == 0) {  // the peer is gone and nothing more can come
        RaisePeerClosed();
      }
    }
    pending_input_->TakeBytes(dest, count, append);
  } else if (count == -1) {
    FillFromSource(false, read_timeout_, false);
    DetectDisconnect(true, true);
    if (pending_input_ != nullptr) {
      pending_input_->TakeBytes(dest, -1, append);
    }
  }
}

void TNkIOHandler::ReadToStream(TStream& stream, int64_t count, bool until_closed) {
  if (count == -1 && !until_closed) {
    // With no count given, a size prefix is read first, 64 or 32 bits as use_64bit_sizes_ says.
    count = use_64bit_sizes_ ? ReadNetInt64(true) : ReadNetInt32(true);
  }
  if (count >= 0) {
    const int64_t position = stream.Position();
    // The stream is grown by at most kPresizeLimit: an announced 5,000,000 bytes grows it by
    // 1,048,576, and finish trims whatever was not written.
    stream.SetSize(position + std::min(count, kPresizeLimit));
    stream.SetPosition(position);
  }
  int64_t work = until_closed ? INT64_MAX : count;
  auto write_held = [&](int64_t limit) {
    const int taken = pending_input_ != nullptr
                          ? static_cast<int>(std::min<int64_t>(limit, pending_input_->Size()))
                          : 0;
    if (taken > 0) {
      pending_input_->TakeToStream(stream, taken);
      work -= taken;
    }
  };
  auto finish = [&] {
    FinishWork(wmRead);
    const int64_t position = stream.Position();
    if (stream.Size() > position) {
      stream.SetSize(position);
    }
  };

  StartWork(wmRead, until_closed ? 0 : count);
  try {
    write_held(work);
    while (work > 0 && Connected()) {
      const int chunk = static_cast<int>(std::min<int64_t>(work, recv_buffer_size_));
      TBytes bytes;
      try {
        ReadBytesExact(bytes, chunk, true);
      } catch (const ENkConnClosedGracefully&) {
        write_held(chunk);
        if (until_closed) {
          break;
        }
        throw;
      } catch (...) {
        write_held(chunk);
        throw;
      }
      TNkStreamHelperVCL::StreamWriteBytes(&stream, bytes);
      work -= static_cast<int64_t>(bytes.size());
    }
    // The connection ended before the announced bytes came.
    if (!until_closed && work > 0) {
      RaisePeerClosed();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

std::string TNkIOHandler::ReadUntilClosed() {
  StartWork(wmRead);
  try {
    if (Connected()) {
      // Fills until one returns 0; a -1 keeps the loop going. Any exception also ends it, and what
      // is held becomes the result.
      while (FillFromSource(false, 250, false) != 0) {
      }
    }
  } catch (...) {  // whatever ended the reading, the bytes that came are the result
  }
  FinishWork(wmRead);
  return TakeAllInput();
}

std::string TNkIOHandler::InputLine(const std::string& mask, bool echo, int max_length,
                                    int tab_width) {
  if (max_length < 0) {
    max_length = max_line_length_;
  }
  std::string line;
  char c;
  do {
    c = ReadOneChar();
    // Backspace removes the last character and, when echoing, writes "\b \b" to erase it on the
    // terminal.
    if (c == '\b') {
      if (!line.empty()) {
        line.pop_back();
        if (echo) {
          WriteText("\b \b");
        }
      }
    } else if (c == '\t') {
      if (tab_width < 1) {
        if (static_cast<int>(line.size()) <= max_length) {
          line.push_back(c);
          if (echo) {
            WriteText(mask.empty() ? std::string(1, c) : mask);
          }
        }
      } else {
        // A tab pads to the next multiple of tab_width: with width 8 and 3 characters, 5 blanks
        // are added. A width below 1 keeps the tab itself.
        const int blanks = tab_width - static_cast<int>(line.size()) % tab_width;
        for (int i = 0; i < blanks && static_cast<int>(line.size()) <= max_length; ++i) {
          line.push_back(' ');
          if (echo) {
            WriteText(mask.empty() ? std::string(" ") : mask);
          }
        }
      }
    } else if (c != '\r' && c != '\n' && c != '\x1b') {
      if (static_cast<int>(line.size()) <= max_length) {
        line.push_back(c);
        if (echo) {
          WriteText(mask.empty() ? std::string(1, c) : mask);
        }
      }
    }
  } while (c != '\n');
  if (echo) {
    WriteText("\r\n");
  }
  return line;
}

int TNkIOHandler::CaptureLines(TObject& dest, const std::string& delimiter, bool dot_unstuffing) {
  auto* list = dynamic_cast<TStringList*>(&dest);
  auto* stream = dynamic_cast<TStream*>(&dest);
  // dest must be a string list or a stream; any other type raises before anything is read.
  ENkObjectTypeNotSupported::ThrowIf(list == nullptr && stream == nullptr,
                                     NkText::kObjectTypeNotSupported);
  int count = 0;
  StartWork(wmRead);
  try {
    for (;;) {
      std::string line = ReadLine();
      // The delimiter line ends the capture and is not stored.
      if (line == delimiter) {
        break;
      }
      ENkMaxCaptureLineExceeded::ThrowIf(capture_line_limit_ > 0 && count > capture_line_limit_,
                                         NkText::kMaximumNumberOfCaptureLineExceeded);
      // Dot-unstuffing drops one leading dot: "..end" is stored as ".end".
      if (dot_unstuffing && line.size() >= 2 && line[0] == '.' && line[1] == '.') {
        line.erase(0, 1);
      }
      ++count;
      if (list != nullptr) {
        list->Add(std::move(line));
      } else {
        // Stream output gets each line with CRLF appended.
        line += "\r\n";
        TNkStreamHelperVCL::WriteTextToStream(stream, line);
      }
    }
  } catch (...) {
    FinishWork(wmRead);
    throw;
  }
  FinishWork(wmRead);
  return count;
}

char TNkIOHandler::ReadOneChar() {
  TBytes bytes;
  ReadBytesExact(bytes, 1, false);
  return static_cast<char>(bytes[0]);
}

int32_t TNkIOHandler::ReadNetInt32(bool convert) {
  TBytes bytes;
  ReadBytesExact(bytes, 4, false);
  const int32_t value = GetInt32(bytes, 0);
  // Four bytes are read, then converted to host order only when convert is set.
  return convert ? static_cast<int32_t>(GlobalStack()->ToHostOrder32(static_cast<uint32_t>(value)))
                 : value;
}

int64_t TNkIOHandler::ReadNetInt64(bool convert) {
  TBytes bytes;
  ReadBytesExact(bytes, 8, false);
  const int64_t value = GetInt64(bytes, 0);
  return convert ? static_cast<int64_t>(GlobalStack()->ToHostOrder64(static_cast<uint64_t>(value)))
                 : value;
}

std::string TNkIOHandler::TakeAllInput() {
  // Empties the input buffer; with no buffer yet the result is empty.
  return pending_input_ != nullptr ? pending_input_->TakeText() : std::string();
}

bool TNkIOHandler::InputIsEmpty() const {
  return pending_input_ == nullptr || pending_input_->Size() == 0;
}

void TNkIOHandler::RaisePeerClosed() {
  ENkConnClosedGracefully::Throw(NkText::kConnectionClosedGracefully);
}

int TNkIOHandler::AppendReceived(TBytes bytes) {
  if (intercept_ != nullptr) {
    // The intercept may change the bytes, so the returned count is taken after it. pending_input_
    // must exist, meaning Open has run, before any bytes are appended.
    intercept_->Receive(bytes);
  }
  const int count = static_cast<int>(bytes.size());
  if (count > 0) {
    pending_input_->Append(std::move(bytes));
  }
  return count;
}

// ---- Settings ------------------------------------------------------------------------

std::string TNkIOHandler::Destination() const { return destination_; }

void TNkIOHandler::SetDestination(const std::string& destination) { destination_ = destination; }

void TNkIOHandler::SetHost(const std::string& host) { host_ = host; }

void TNkIOHandler::SetPort(int port) { port_ = port; }

void TNkIOHandler::SetIntercept(TNkConnectionIntercept* intercept) {
  intercept_ = intercept;
  // Free notification lets Notification clear intercept_ when the intercept is destroyed, so Close
  // and BeforeSend never use a dangling pointer.
  FreeNotification(intercept);
}

void TNkIOHandler::Notification(TComponent* component, TOperation operation) {
  TNkComponent::Notification(component, operation);
  if (operation == opRemove && component == intercept_) {
    intercept_ = nullptr;
  }
}
