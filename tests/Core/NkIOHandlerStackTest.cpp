/*
 * Runs TNkIOHandlerStack over a real loopback TCP connection. It covers fill results and
 * time-outs, detecting and reporting the peer's close, line and stream reads that end in a close,
 * large counted writes, closing from another thread, and use with no socket. It also covers
 * connecting under ConnectTimeout. The fixture connects in SetUp and clears the statuses recorded
 * during the connect, so each test sees only what its own calls report. Across the tests,
 * FillFromSource returns -1 when nothing arrived within the wait, the byte count when data came,
 * and 0 once the peer's close is seen.
 */
#include "NkIOHandlerStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "NkException.h"
#include "NkHandlerTestPeer.h"
#include "NkTestSupport.h"
#include "Stream.h"

namespace {

using nktest::SocketPeer;
using nktest::PlainSocket;
using Clock = std::chrono::steady_clock;

// Whole milliseconds on the monotonic clock, used for loose bounds on how long a wait took.
int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A stack handler connected to a loopback peer; its statuses are recorded.
class NkIOHandlerStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler.OnStatus = [this](TObject*, TNkStatus status, const std::string&) {
      statuses.push_back(status);
    };
    handler.SetHost("127.0.0.1");
    handler.SetPort(peer.Port());
    handler.Open();
    // A failed ASSERT inside SetUp stops the test before its body runs.
    ASSERT_TRUE(peer.Accept());
    statuses.clear();  // those of the connect
  }
  // Fills until the handler noticed the peer's close.
  void FillUntilClosed() {
    // Retries through -1 results while bytes or the close are still in flight; a 0 result means
    // the fill saw the close.
    ASSERT_TRUE(nktest::WaitUntil([&] { return handler.FillFromSource(false, 100, false) == 0; }))
        << "the close was never noticed";
  }

  SocketPeer peer;
  TNkIOHandlerStack handler;
  // Filled by OnStatus and emptied at the end of SetUp.
  std::vector<TNkStatus> statuses;
};

// A time-out of 0 only polls. With nothing to read it returns -1, or throws ENkReadTimeout when
// the last argument asks for raising, and the connection stays up either way.
TEST_F(NkIOHandlerStackTest, FillWithTimeOutZeroOnAnIdleConnectionReturnsAtOnce) {
  const auto start = Clock::now();
  EXPECT_EQ(handler.FillFromSource(false, 0, false), -1);
  EXPECT_THROW(handler.FillFromSource(false, 0, true), ENkReadTimeout);
  EXPECT_LT(MillisecondsSince(start), 2000);
  EXPECT_TRUE(handler.Connected());
}

// TimeoutDefault makes the fill wait ReadTimeout, here 200 ms. The lower bound of 150 allows for
// timer slack, and once a byte is sent the same call returns 1.
TEST_F(NkIOHandlerStackTest, FillWaitsForTheDefaultTimeOut) {
  handler.SetReadTimeout(200);
  const auto start = Clock::now();
  EXPECT_EQ(handler.FillFromSource(false, TimeoutDefault, false), -1);
  EXPECT_GE(MillisecondsSince(start), 150);
  peer.Send("x");
  EXPECT_EQ(handler.FillFromSource(false, TimeoutDefault, false), 1);
}

// After the close is seen, the socket is released, the handler is no longer open, PeerClosed is
// true and later fills return 0 without a second status. Connected holds while "hello" is unread.
// Once the input is emptied, a raising fill and a write both throw ENkConnClosedGracefully.
TEST_F(NkIOHandlerStackTest, PeerCloseIsDetectedOnceAndLeavesTheBytesReadable) {
  peer.Send("hello");
  peer.Close();
  FillUntilClosed();
  EXPECT_EQ(statuses, std::vector<TNkStatus>{hsDisconnected});
  EXPECT_FALSE(handler.SocketAllocated());
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_TRUE(handler.PeerClosed());
  EXPECT_EQ(handler.FillFromSource(false, 100, false), 0);
  EXPECT_TRUE(handler.Connected()) << "unread bytes are held";
  EXPECT_EQ(statuses.size(), 1u) << "reported once";
  EXPECT_EQ(handler.TakeAllInput(), "hello");
  EXPECT_FALSE(handler.Connected());
  EXPECT_THROW(handler.FillFromSource(true, 100, false), ENkConnClosedGracefully);
  EXPECT_THROW(handler.WriteText("late"), ENkConnClosedGracefully);
}

// The complete first line is returned. The unterminated "abc" makes the next ReadLine throw, but
// stays buffered for TakeAllInput.
TEST_F(NkIOHandlerStackTest, ReadLineWhenThePeerClosesInMidLine) {
  peer.Send("first\r\nabc");
  peer.Close();
  EXPECT_EQ(handler.ReadLine(), "first");
  EXPECT_THROW(handler.ReadLine(), ENkConnClosedGracefully);
  EXPECT_EQ(handler.TakeAllInput(), "abc");
}

// Sending one byte per write makes ReadLine fill many times before it finds the CRLF, which is
// stripped from the 3000-byte result.
TEST_F(NkIOHandlerStackTest, ALineArrivingByteByByte) {
  const std::string line(3000, 'q');
  std::thread writer([&] {
    for (char c : line + "\r\n") {
      peer.Send(std::string(1, c));
    }
  });
  EXPECT_EQ(handler.ReadLine(), line);
  writer.join();
}

// Reading "abc" pulls both lines in. Connected stays true only while "def\n" is still held.
TEST_F(NkIOHandlerStackTest, ConnectedWhileHeldBytesOutliveAClose) {
  peer.Send("abc\ndef\n");
  peer.Close();
  EXPECT_EQ(handler.ReadLine(), "abc");
  EXPECT_TRUE(handler.Connected());
  EXPECT_FALSE(handler.SocketAllocated()) << "Connected polled and saw the close";
  EXPECT_EQ(handler.ReadLine(), "def");
  EXPECT_FALSE(handler.Connected());
}

// About 200 KB is written and the socket closed on another thread. With count -1 and the last
// argument true, ReadToStream reads until the close and must reproduce every byte in order.
TEST_F(NkIOHandlerStackTest, ReadToStreamUntilClosed) {
  std::string sent;
  for (int i = 0; sent.size() < 200000; ++i) {
    sent += std::to_string(i) + ",";
  }
  std::thread writer([&] {
    peer.Send(sent);
    peer.Close();
  });
  TMemoryStream stream;
  handler.ReadToStream(stream, -1, true);
  writer.join();
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), sent);
}

// Asking for 10 bytes when only 4 came throws ENkConnClosedGracefully after "abcd" has been
// written. This holds both when the close was already taken in by fills and when it is found
// during the read.
TEST_F(NkIOHandlerStackTest, ReadToStreamShortCountRaisesWhicheverSideSawTheCloseFirst) {
  for (bool close_seen_first : {false, true}) {
    SCOPED_TRACE(close_seen_first ? "close already seen" : "close seen while reading");
    // A new reader per iteration, because the peer accepts a fresh connection each time; the
    // fixture's handler stays idle.
    TNkIOHandlerStack reader;
    reader.SetHost("127.0.0.1");
    reader.SetPort(peer.Port());
    reader.Open();
    ASSERT_TRUE(peer.Accept());
    peer.Send("abcd");
    peer.Close();
    if (close_seen_first) {
      ASSERT_TRUE(
          nktest::WaitUntil([&] { return reader.FillFromSource(false, 100, false) == 0; }));
    }
    TMemoryStream stream;
    EXPECT_THROW(reader.ReadToStream(stream, 10), ENkConnClosedGracefully);
    EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "abcd");
  }
}

TEST_F(NkIOHandlerStackTest, WritesEverythingAndCountsIt) {
  const std::string block(1 << 20, 'w');
  std::string received;
  // The peer receives on its own thread, so the 1 MiB send cannot stall on full socket buffers.
  std::thread reader([&] { received = peer.Receive(block.size()); });
  int64_t last_count = 0;
  handler.OnWork = [&](TObject*, TWorkMode mode, int count) {
    EXPECT_EQ(mode, wmWrite);
    // The last OnWork count must equal the whole block, so counts are cumulative and in write
    // mode.
    last_count = count;
  };
  TStringStream stream(block);
  handler.WriteFromStream(stream);
  reader.join();
  EXPECT_EQ(received.size(), block.size());
  EXPECT_EQ(received, block);
  EXPECT_EQ(last_count, static_cast<int64_t>(block.size()));
}

// Close on the test thread must end a ReadLine blocked on the reader thread within 10 s. Any of
// the three caught exception types counts as a proper end, while a returned line or any other
// exception is recorded as a failure.
TEST_F(NkIOHandlerStackTest, CloseFromAnotherThreadEndsABlockedRead) {
  std::atomic<bool> ended{false};
  std::string failure;
  std::thread reader([&] {
    try {
      handler.ReadLine();
      failure = "a line was read";
    } catch (const ENkConnClosedGracefully&) {
    } catch (const ENkClosedSocket&) {
    } catch (const ENkSocketError&) {
    } catch (const std::exception& e) {
      failure = e.what();
    }
    ended = true;
  });
  handler.Close();
  EXPECT_TRUE(nktest::WaitUntil([&] { return ended.load(); }, std::chrono::seconds(10)))
      << "the blocked read never ended";
  reader.join();
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(handler.IsOpen());
}

// A handler that was never opened fills 0 without raising. A raising fill throws "Not Connected",
// ReadLine and WriteText throw, and WaitReadable(0) throws ENkConnClosedGracefully.
TEST(NkIOHandlerStackNotOpenedTest, FillsWithoutASocket) {
  TNkIOHandlerStack handler;
  EXPECT_EQ(handler.FillFromSource(false, 0, false), 0);
  try {
    handler.FillFromSource(true, 0, false);
    ADD_FAILURE() << "a fill without socket raised nothing";
  } catch (const ENkException& e) {
    EXPECT_EQ(e.Message(), "Not Connected");
  }
  EXPECT_THROW(handler.ReadLine(), ENkException);
  EXPECT_FALSE(handler.Connected());
  EXPECT_THROW(handler.WriteText("x"), ENkException);
  EXPECT_THROW(handler.WaitReadable(0), ENkConnClosedGracefully);
}

// ---- Connecting with a time-out ------------------------------------------------------------

class NkIOHandlerStackConnectTest : public ::testing::Test {
 protected:
  // Connects `handler` to 127.0.0.1:port with the time-out; the time taken.
  int64_t TimedOpen(int port, int timeout) {
    handler.SetHost("127.0.0.1");
    handler.SetPort(port);
    handler.SetConnectTimeout(timeout);
    const auto start = Clock::now();
    try {
      handler.Open();
    } catch (...) {
      elapsed = MillisecondsSince(start);
      throw;
    }
    return MillisecondsSince(start);
  }
  TNkIOHandlerStack handler;
  int64_t elapsed = 0;
};

TEST_F(NkIOHandlerStackConnectTest, AnAddressThatNeverAnswersTimesOut) {
  // A listener with a full backlog: further connects are never answered.
  PlainSocket full(false, 0);
  // This first connection takes up the backlog, so the handler's connect gets no answer. With a
  // 300 ms limit it must throw ENkConnectTimeout after at least 250 ms and leave no socket behind.
  const int waiting = nktest::PlainConnect(full.Port());
  ASSERT_NE(waiting, -1);
  try {
    TimedOpen(full.Port(), 300);
    ADD_FAILURE() << "connected to a full backlog";
  } catch (const ENkConnectTimeout& e) {
    EXPECT_EQ(e.Message(), "Connect timed out.");
  }
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 10000);
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_FALSE(handler.SocketAllocated());
  ::close(waiting);
}

TEST_F(NkIOHandlerStackConnectTest, ARefusalIsASocketErrorWithAndWithoutTimeOut) {
  PlainSocket bound(false, -1);  // bound, not listening: connects are refused
  // Time-outs 0, 10000 and -1 must all report the refusal as ENkSocketError with the code and text
  // shown, never as a time-out. It must also come within 5 s, even under the 10 s limit.
  for (int timeout : {0, 10000, -1}) {
    SCOPED_TRACE(testing::Message() << "time-out " << timeout);
    try {
      TimedOpen(bound.Port(), timeout);
      ADD_FAILURE() << "connected to a socket that does not listen";
    } catch (const ENkConnectTimeout&) {
      ADD_FAILURE() << "a refusal reported as a time-out";
    } catch (const ENkSocketError& e) {
      EXPECT_EQ(e.SocketErrorCode(), 10061);
      EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
    }
    EXPECT_LT(elapsed, 5000) << "the refusal is noticed long before the time-out";
  }
}

// With a 60 s limit, Open must return as soon as the connect completes, and the handle's addresses
// are filled in afterwards.
TEST_F(NkIOHandlerStackConnectTest, ATimedConnectThatSucceedsIsNoticedEarly) {
  SocketPeer peer;
  EXPECT_LT(TimedOpen(peer.Port(), 60000), 30000);
  ASSERT_TRUE(peer.Accept());
  peer.Send("ready\n");
  EXPECT_EQ(handler.ReadLine(), "ready");
  EXPECT_EQ(handler.SocketHandle()->RemotePort(), peer.Port()) << "addresses were read back";
}

}  // namespace
