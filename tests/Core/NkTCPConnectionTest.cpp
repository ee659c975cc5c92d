/*
 * Tests TNkTCPConnection over TFeedIOHandler, a handler whose input the test feeds and whose
 * output it records in sent, so no socket is involved. The tests cover the order of disconnect
 * steps, which handlers the connection frees or forgets, and relaying of the handler's work events
 * with the connection as sender. They also cover parsing of multi-line numeric replies and the
 * checks that SendCommand and the reply-text helpers apply. Tests without the fixture build their
 * own connection when they need no handler or a subclass.
 */
#include "NkTCPConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NkException.h"
#include "NkFeedIOHandler.h"
#include "NkIOHandlerStack.h"
#include "Stream.h"

namespace {

using nktest::TFeedIOHandler;

// A feed handler that reports its destruction.
class TWatchedHandler : public TFeedIOHandler {
 public:
  // Sets *destroyed in its destructor; the flag must outlive the handler. owner, when given, may
  // free it as a component.
  explicit TWatchedHandler(bool* destroyed, TComponent* owner = nullptr)
      : TFeedIOHandler(owner), destroyed_(destroyed) {}
  ~TWatchedHandler() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

// A connection over an opened feed handler, logging statuses and events.
class NkTCPConnectionTest : public ::testing::Test {
 protected:
  // The handler is opened before it is attached, so the connection starts out connected.
  // OnDisconnected records whether the handler was already closed at that moment.
  NkTCPConnectionTest() {
    handler.Open();
    connection.SetIOHandler(&handler);
    connection.OnStatus = [this](TObject* sender, TNkStatus, const std::string& text) {
      EXPECT_EQ(sender, &connection);
      log.push_back(text);
    };
    connection.OnDisconnected = [this](TObject*) {
      log.push_back(std::string("OnDisconnected, handler ") +
                    (handler.IsOpen() ? "open" : "closed"));
    };
  }

  TFeedIOHandler handler;
  TNkTCPConnection connection;
  std::vector<std::string> log;
};

TEST_F(NkTCPConnectionTest, DisconnectOrderAndRepeats) {
  EXPECT_TRUE(connection.Connected());
  connection.Disconnect();
  // The handler is closed before OnDisconnected runs, and both come between the two statuses.
  EXPECT_EQ(log, (std::vector<std::string>{"Disconnecting.", "OnDisconnected, handler closed",
                                           "Disconnected."}));
  EXPECT_FALSE(handler.IsOpen());
  log.clear();
  // On a closed handler, repeated calls report nothing, with or without the goodbye.
  connection.Disconnect();
  connection.Disconnect(false);
  EXPECT_TRUE(log.empty()) << "a closed handler reports nothing";
}

// A connection whose goodbye to the peer fails.
class TFailingGoodbye : public TNkTCPConnection {
 protected:
  // Throws from the goodbye step to show that Disconnect still closes the handler and notifies.
  void NotifyPeerOfDisconnect() override { ENkException::Throw("goodbye failed"); }
};

TEST(NkTCPConnectionGoodbyeTest, AFailedGoodbyeStillCloses) {
  TFeedIOHandler handler;
  handler.Open();
  TFailingGoodbye connection;
  connection.SetIOHandler(&handler);
  bool told = false;
  connection.OnDisconnected = [&](TObject*) { told = true; };
  // The goodbye's exception leaves Disconnect, but the handler is closed and OnDisconnected has
  // run by then.
  EXPECT_THROW(connection.Disconnect(), ENkException);
  EXPECT_FALSE(handler.IsOpen());
  EXPECT_TRUE(told);
  handler.Open();
  // Passing false skips NotifyPeerOfDisconnect, so the throwing override is never reached.
  connection.Disconnect(false);  // no goodbye asked
  EXPECT_FALSE(handler.IsOpen());
}

TEST_F(NkTCPConnectionTest, ReplacingHandlersFreesOnlyOwnedOnes) {
  bool owned_destroyed = false;
  // Adopting a handler takes ownership of it. The borrowed handler it replaces stops relaying
  // work, and the new one relays to the connection.
  connection.AdoptIOHandler(std::make_unique<TWatchedHandler>(&owned_destroyed));
  EXPECT_TRUE(connection.OwnsIOHandler());
  EXPECT_EQ(handler.WorkRelay(), nullptr) << "the borrowed handler stops relaying";
  TNkIOHandler* owned = connection.IOHandler();
  EXPECT_EQ(owned->WorkRelay(), &connection);

  // Replacing an owned handler destroys it. A borrowed one is only detached: it is not destroyed,
  // and its relay is cleared.
  connection.SetIOHandler(&handler);
  EXPECT_TRUE(owned_destroyed);
  EXPECT_FALSE(connection.OwnsIOHandler());

  bool borrowed_destroyed = false;
  auto borrowed = std::make_unique<TWatchedHandler>(&borrowed_destroyed);
  connection.SetIOHandler(borrowed.get());
  connection.SetIOHandler(&handler);
  EXPECT_FALSE(borrowed_destroyed);
  EXPECT_EQ(borrowed->WorkRelay(), nullptr);
  // SocketIOHandler is set only for a socket-based stack handler and is null for a feed handler or
  // for no handler.
  EXPECT_EQ(connection.SocketIOHandler(), nullptr);

  TNkIOHandlerStack socket_handler;
  connection.SetIOHandler(&socket_handler);
  EXPECT_EQ(connection.SocketIOHandler(), &socket_handler);
  connection.SetIOHandler(nullptr);
  EXPECT_EQ(connection.SocketIOHandler(), nullptr);
}

TEST(NkTCPConnectionOwnershipTest, OwnedHandlersGoWithTheConnection) {
  bool destroyed = false;
  auto* handler = new TWatchedHandler(&destroyed);
  {
    TNkTCPConnection connection;
    connection.SetIOHandler(handler);
    // Ownership is granted after assignment, so the connection deletes the raw new'd handler when
    // it leaves scope.
    connection.SetOwnsIOHandler(true);
    handler->Open();
  }
  EXPECT_TRUE(destroyed);
}

TEST(NkTCPConnectionOwnershipTest, AnOwnedHandlerFreedByItsOwnerComponentIsForgotten) {
  bool destroyed = false;
  auto owner = std::make_unique<TComponent>(nullptr);
  TNkTCPConnection connection;
  // The handler also belongs to an owner component. When the owner frees it first, the connection
  // must forget the pointer rather than delete it a second time.
  connection.AdoptIOHandler(std::make_unique<TWatchedHandler>(&destroyed, owner.get()));
  owner.reset();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(connection.IOHandler(), nullptr);
  EXPECT_FALSE(connection.OwnsIOHandler());
}

TEST_F(NkTCPConnectionTest, ADestroyedBorrowedHandlerIsForgotten) {
  auto borrowed = std::make_unique<TFeedIOHandler>();
  borrowed->Open();
  connection.SetIOHandler(borrowed.get());
  EXPECT_TRUE(connection.Connected());
  // Destroying a borrowed handler clears the connection's pointer. The later Disconnect then does
  // nothing and logs no status.
  borrowed.reset();
  EXPECT_EQ(connection.IOHandler(), nullptr);
  EXPECT_FALSE(connection.Connected());
  connection.Disconnect();
  EXPECT_TRUE(log.empty());
}

TEST_F(NkTCPConnectionTest, TheHandlersWorkIsReportedByTheConnection) {
  std::vector<std::string> events;
  connection.OnWorkBegin = [&](TObject* sender, TWorkMode, int max) {
    EXPECT_EQ(sender, &connection);
    events.push_back("begin " + std::to_string(max));
  };
  connection.OnWork = [&](TObject*, TWorkMode, int count) {
    events.push_back("work " + std::to_string(count));
  };
  connection.OnWorkEnd = [&](TObject*, TWorkMode) { events.push_back("end"); };
  // Reading 5 fed bytes raises begin, work and end events on the connection. The read work level
  // returns to 0, so the calls were balanced.
  handler.Feed("12345");
  TMemoryStream stream;
  handler.ReadToStream(stream, 5);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 5", "work 5", "end"}));
  EXPECT_EQ(handler.WorkRecord(wmRead).level, 0);
}

TEST_F(NkTCPConnectionTest, ReadReplyCollectsAMultiLineReply) {
  // The reply spans two feeds and starts with an empty line that is skipped. "250-" lines continue
  // the reply and "250 " ends it; the text is kept without its codes. "next" is left unread.
  handler.Feed("\r\n250-first\r\n250-sec");
  handler.Feed("ond\r\n250 third\r\nnext");
  connection.ReadReply();
  const TNkReply& reply = connection.LastReply();
  EXPECT_EQ(reply.Code(), "250");
  ASSERT_EQ(reply.Text().Count(), 3);
  EXPECT_EQ(reply.Text()[0], "first");
  EXPECT_EQ(reply.Text()[1], "second");
  EXPECT_EQ(reply.Text()[2], "third");
  EXPECT_EQ(connection.LastReply().FormattedReply().Text(),
            "250-first\r\n250-second\r\n250 third\r\n");
  EXPECT_EQ(handler.TakeAllInput(), "next");

  handler.Feed("354\r\n");
  // A code followed by nothing but CRLF also ends a reply.
  EXPECT_EQ(connection.AwaitReplyCode({354}), 354) << "three digits alone end a reply";
}

TEST_F(NkTCPConnectionTest, SendCommandChecksTheReplyCode) {
  handler.Feed("500 unknown command\r\n");
  try {
    // The command goes out with CRLF before the reply is read. A code not in the list raises
    // ENkReplyRFCError carrying the code and the reply text.
    connection.SendCommand("NOOP", {200, 250});
    ADD_FAILURE() << "a disallowed code was accepted";
  } catch (const ENkReplyRFCError& e) {
    EXPECT_EQ(e.ReplyCode(), 500);
    EXPECT_EQ(e.Message(), "unknown command");
  }
  EXPECT_EQ(handler.sent, std::vector<std::string>{"NOOP\r\n"});

  handler.Feed("250 ok\r\n");
  EXPECT_EQ(connection.SendCommand("NOOP", {200, 250}), 250);
  handler.Feed("599 anything\r\n");
  EXPECT_EQ(connection.SendCommand("HELP"), 599) << "no list allows every code";
}

TEST_F(NkTCPConnectionTest, ReplyTextChecks) {
  handler.Feed("ABC hello\r\n");
  try {
    connection.AwaitReplyText("ABC");
    ADD_FAILURE() << "a reply without numeric code was accepted";
  } catch (const ENkException& e) {
    // A code that is not numeric raises a plain ENkException, not the RFC error.
    EXPECT_EQ(e.Message(), "Reply Code is not valid: ABC");
  }

  handler.Feed("250 ok\r\n");
  EXPECT_EQ(connection.AwaitReplyText("250"), "250");
  // CheckReplyText ignores letter case, answers its first argument, and accepts any text when the
  // expected text is empty.
  EXPECT_EQ(connection.CheckReplyText("abc", "ABC"), "abc") << "letter case is ignored";
  EXPECT_EQ(connection.CheckReplyText("250", ""), "250");
  EXPECT_THROW(connection.CheckReplyText("250", "251"), ENkReplyRFCError);
  try {
    // Raises the given class with the last reply's text, "ok" from the 250 reply above.
    connection.RaiseLastReplyAs(ENkReadTimeout::Class());
    ADD_FAILURE() << "nothing raised";
  } catch (const ENkReadTimeout& e) {
    EXPECT_EQ(e.Message(), "ok");
  }
}

TEST(NkTCPConnectionWithoutHandlerTest, CommandsNeedAHandler) {
  TNkTCPConnection connection;
  EXPECT_FALSE(connection.Connected());
  try {
    // Without a handler, SendCommand and ReadReply raise ENkNotConnected. CheckPeerClosed raises
    // with its own message unless passed false. Disconnect does nothing.
    connection.SendCommand("NOOP");
    ADD_FAILURE() << "a command went nowhere";
  } catch (const ENkNotConnected& e) {
    EXPECT_EQ(e.Message(), "Not connected.");
  }
  EXPECT_THROW(connection.ReadReply(), ENkNotConnected);
  try {
    connection.CheckPeerClosed();
    ADD_FAILURE() << "no peer check failure";
  } catch (const ENkException& e) {
    EXPECT_EQ(e.Message(), "Not Connected");
  }
  connection.CheckPeerClosed(false);
  connection.Disconnect();
}

TEST_F(NkTCPConnectionTest, CheckPeerClosedAsksTheHandler) {
  handler.ClosePeer();
  // Once the peer has closed and a fill has seen it, CheckPeerClosed(false) stays silent, and the
  // default call raises ENkConnClosedGracefully.
  handler.FillFromSource(false, 0, false);
  connection.CheckPeerClosed(false);
  EXPECT_THROW(connection.CheckPeerClosed(), ENkConnClosedGracefully);
}

}  // namespace
