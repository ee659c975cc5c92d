// Micro-benchmarks of the paths every HTTP request crosses: reading lines
// and capturing the header block through the I/O handler (fed from memory,
// without sockets), the byte FIFO under it, header look-ups and URL
// decoding. Run by bench/run.sh; numbers are for comparing builds on one
// machine, never targets of their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "NkBuffer.h"
#include "NkHeaderList.h"
#include "NkIOHandler.h"
#include "NkURI.h"
#include "StringList.h"

namespace {

// An I/O handler that replays byte pieces from memory, one per fill, the
// way a socket delivers them; the pieces are copied in as a receive would.
class TReplayIOHandler : public TNkIOHandler {
 public:
  TReplayIOHandler() { Open(); }

  // The pieces to deliver, from the first one again.
  void Replay(const std::vector<TBytes>* pieces) {
    pieces_ = pieces;
    next_ = 0;
  }

  int FillFromSource(bool /*raise_if_disconnected*/, int /*timeout*/,
                     bool /*raise_on_timeout*/) override {
    if (pieces_ == nullptr || next_ >= pieces_->size()) {
      return -1;
    }
    return AppendReceived((*pieces_)[next_++]);
  }
  void DetectDisconnect(bool /*raise_if_disconnected*/, bool /*ignore_buffer*/) override {}
  void PollSource(int /*timeout*/) override {}

 private:
  const std::vector<TBytes>* pieces_ = nullptr;
  size_t next_ = 0;
};

// A request's header block of about `bytes` bytes: typical browser headers,
// then cookie lines until the size is reached, then the blank line.
std::string HeaderBlock(size_t bytes) {
  std::string block =
      "Host: 127.0.0.1:8080\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Accept-Language: tr-TR,tr;q=0.8,en-US;q=0.5,en;q=0.3\r\n"
      "Accept-Encoding: gzip, deflate, br\r\n"
      "Connection: keep-alive\r\n";
  for (int i = 0; block.size() < bytes - 2; ++i) {
    std::string line = "Cookie: session" + std::to_string(i) + "=";
    line.append(std::min<size_t>(80, bytes - 2 - block.size()), 'a' + i % 26);
    block += line + "\r\n";
  }
  return block + "\r\n";
}

// The 20 header lines of a full browser request, blank line included.
std::string TwentyHeaders() {
  std::string block;
  const char* names[] = {"Host",          "User-Agent",        "Accept",
                         "Accept-Language", "Accept-Encoding", "Referer",
                         "Connection",    "Cookie",            "Upgrade-Insecure-Requests",
                         "Sec-Fetch-Dest", "Sec-Fetch-Mode",   "Sec-Fetch-Site",
                         "Sec-Fetch-User", "Pragma",           "Cache-Control",
                         "DNT",           "If-None-Match",     "If-Modified-Since",
                         "Content-Type",  "Content-Length"};
  for (const char* name : names) {
    block += std::string(name) + ": value of " + name + " with some length to it\r\n";
  }
  return block + "\r\n";
}

// The input split into pieces of `piece` bytes, as a socket would deliver it.
std::vector<TBytes> Pieces(const std::string& text, size_t piece) {
  std::vector<TBytes> pieces;
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t length = std::min(piece, text.size() - at);
    TBytes bytes(length);
    std::memcpy(bytes.data(), text.data() + at, length);
    pieces.push_back(std::move(bytes));
  }
  return pieces;
}

// ReadLine over a 16 KiB header block, line by line up to the blank line;
// the argument is the size of the pieces it arrives in.
void BM_ReadLineHeaderBlock(benchmark::State& state) {
  const std::string block = HeaderBlock(16 * 1024);
  const std::vector<TBytes> pieces = Pieces(block, static_cast<size_t>(state.range(0)));
  TReplayIOHandler handler;
  for (auto _ : state) {
    handler.Replay(&pieces);
    int lines = 0;
    while (!handler.ReadLine().empty()) {
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_ReadLineHeaderBlock)->Arg(16 * 1024)->Arg(1460)->Arg(256);

// One line of almost MaxLineLength bytes arriving in 512-byte pieces: the
// search must not start again from the head with every piece.
void BM_ReadLineLongLine(benchmark::State& state) {
  const std::string line = std::string(16000, 'x') + "\r\n";
  const std::vector<TBytes> pieces = Pieces(line, 512);
  TReplayIOHandler handler;
  for (auto _ : state) {
    handler.Replay(&pieces);
    benchmark::DoNotOptimize(handler.ReadLine());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadLineLongLine);

// CaptureLines of 20 header lines, as the server reads a request's headers.
void BM_CaptureLinesTwentyHeaders(benchmark::State& state) {
  const std::vector<TBytes> pieces = Pieces(TwentyHeaders(), 1460);
  TReplayIOHandler handler;
  for (auto _ : state) {
    handler.Replay(&pieces);
    TNkHeaderList headers;
    benchmark::DoNotOptimize(handler.CaptureLines(headers));
  }
}
BENCHMARK(BM_CaptureLinesTwentyHeaders);

// Append then take everything, in chunks of the argument's size: the
// socket receive path (append) and the line reader (take). From about
// 30000 bytes on, a round grows the storage past 64 KiB; freeing a block
// that large makes glibc give the top of its heap back to the system
// (M_TRIM_THRESHOLD, 128 KiB, until the process has freed a mapped
// block), and the next round faults the pages in again: most of the time
// is then system time, not the buffer's copies (16384 and 32768 with
// MALLOC_TRIM_THRESHOLD_ raised cost about 1.4 and 3.4 us).
void BM_BufferAppendTake(benchmark::State& state) {
  const size_t chunk = static_cast<size_t>(state.range(0));
  const TBytes bytes(chunk, 'x');
  TNkBuffer buffer;
  for (auto _ : state) {
    buffer.Append(bytes);
    buffer.Append(bytes);
    benchmark::DoNotOptimize(buffer.TakeText(static_cast<int>(chunk)));
    TBytes rest;
    buffer.TakeBytes(rest);
    benchmark::DoNotOptimize(rest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * chunk));
}
BENCHMARK(BM_BufferAppendTake)->Arg(64)->Arg(1460)->Arg(16384)->Arg(32768);

// Small lines taken one by one from a buffer filled once, the way ReadLine
// drains a received block.
void BM_BufferTakeLines(benchmark::State& state) {
  const std::string block = HeaderBlock(16 * 1024);
  for (auto _ : state) {
    TNkBuffer buffer;
    buffer.Append(TBytes(block.begin(), block.end()));
    while (buffer.Size() > 0) {
      const int end = buffer.Find("\n");
      benchmark::DoNotOptimize(buffer.TakeText(end + 1));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_BufferTakeLines);

// Header look-ups in a request's 20 headers: a late one, a missing one,
// and the collected values of a name.
void BM_HeaderListLookups(benchmark::State& state) {
  TNkHeaderList headers;
  headers.SetText(TwentyHeaders());
  for (auto _ : state) {
    benchmark::DoNotOptimize(headers.HeaderValue("content-length"));
    benchmark::DoNotOptimize(headers.IndexOfHeader("Transfer-Encoding"));
    benchmark::DoNotOptimize(headers.HeaderValue("Host"));
    benchmark::DoNotOptimize(headers.NameAt(10));
  }
}
BENCHMARK(BM_HeaderListLookups);

// Storing a value replaces a header in place (with folding on).
void BM_HeaderListStoreValue(benchmark::State& state) {
  TNkHeaderList headers;
  headers.SetText(TwentyHeaders());
  for (auto _ : state) {
    headers.StoreValue("Content-Type", "text/html; charset=windows-1254");
  }
}
BENCHMARK(BM_HeaderListStoreValue);

// A request target with escapes, decoded.
void BM_DecodeURL(benchmark::State& state) {
  const std::string target =
      "/search/%C3%BCr%C3%BCnler/kategori%20listesi/index.html?q=port%20kontrol%3F&"
      "sayfa=2&s%C4%B1ra=artan&etiket=a%2Cb%2Cc&bos=&son=%25100";
  for (auto _ : state) {
    benchmark::DoNotOptimize(TNkURI::DecodeURL(target));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.size()));
}
BENCHMARK(BM_DecodeURL);

}  // namespace

BENCHMARK_MAIN();
