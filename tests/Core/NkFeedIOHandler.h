// An I/O handler over scripted input for tests: each fill delivers the next
// queued chunk; with nothing queued a fill times out at once, or reports
// the peer's close once ClosePeer was called. Every unbuffered write is
// recorded. Lets the reading and writing rules (and the parsers above them)
// be checked without sockets.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "NkException.h"
#include "NkIOHandler.h"
#include "NkResourceStrings.h"

namespace nktest {

class TFeedIOHandler : public TNkIOHandler {
 public:
  explicit TFeedIOHandler(TComponent* owner = nullptr) : TNkIOHandler(owner) {}

  // Queues a chunk for a later fill (an empty chunk is skipped).
  void Feed(const std::string& chunk) {
    if (!chunk.empty()) {
      chunks_.push_back(chunk);
    }
  }
  // Once the queued chunks are delivered, the peer has closed.
  void ClosePeer() { peer_gone_ = true; }

  int FillFromSource(bool raise_if_disconnected, int /*timeout*/,
                     bool raise_on_timeout) override {
    ++fills;
    DetectDisconnect(raise_if_disconnected, false);
    if (!chunks_.empty()) {
      const std::string chunk = std::move(chunks_.front());
      chunks_.pop_front();
      return AppendReceived(TBytes(chunk.begin(), chunk.end()));
    }
    if (peer_gone_) {
      SetPeerClosed(true);
      DetectDisconnect(raise_if_disconnected, false);
      return 0;
    }
    ENkReadTimeout::ThrowIf(raise_on_timeout, NkText::kReadTimeout);
    return -1;
  }
  void DetectDisconnect(bool raise_if_disconnected, bool ignore_buffer) override {
    if (PeerClosed() && raise_if_disconnected && PendingInput() != nullptr &&
        (ignore_buffer || PendingInput()->Size() == 0)) {
      RaisePeerClosed();
    }
  }
  void PollSource(int timeout) override {
    if (Connected()) {
      FillFromSource(false, timeout, false);
    }
  }
  void WriteUnbuffered(TBytes bytes) override {
    BeforeSend(bytes);
    sent.emplace_back(bytes.begin(), bytes.end());
  }

  // Every unbuffered write, in order.
  std::vector<std::string> sent;
  // Number of fills so far.
  int fills = 0;

 private:
  std::deque<std::string> chunks_;
  bool peer_gone_ = false;
};

}  // namespace nktest
