/*
 * Tests a chain of connection intercepts. The fixture links `first` to `second`. Each intercept
 * logs its events under its name and appends the name's first letter to every buffer it handles,
 * so the letters left in a buffer show the order in which the chain ran. The cases cover the order
 * of every call, the refusal of circular links, the forgetting of destroyed parts, and an I/O
 * handler's traffic passing through the chain.
 */
#include "NkConnectionIntercept.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NkException.h"
#include "NkFeedIOHandler.h"

namespace {

// Two chained intercepts that log their calls and tag the bytes they see.
class NkConnectionInterceptTest : public ::testing::Test {
 protected:
  NkConnectionInterceptTest() {
    Watch(first, "first");
    Watch(second, "second");
    // Makes `second` the next link after `first`, so every chained call below passes from `first`
    // to `second` or back.
    first.SetIntercept(&second);
  }

  void Watch(TNkConnectionIntercept& intercept, const std::string& name) {
    intercept.OnConnect = [this, name](TNkConnectionIntercept*) { log.push_back(name + " connect"); };
    intercept.OnDisconnect = [this, name](TNkConnectionIntercept*) {
      log.push_back(name + " disconnect");
    };
    intercept.OnReceive = [this, name](TNkConnectionIntercept*, TBytes& bytes) {
      log.push_back(name + " receive");
      // Appending `name[0]` records the path in the data itself: 'x' sent through first and then
      // second becomes "xfs".
      bytes.push_back(static_cast<uint8_t>(name[0]));
    };
    intercept.OnSend = [this, name](TNkConnectionIntercept*, TBytes& bytes) {
      log.push_back(name + " send");
      bytes.push_back(static_cast<uint8_t>(name[0]));
    };
  }

  std::vector<std::string> log;
  TNkConnectionIntercept first;
  TNkConnectionIntercept second;
};

TEST_F(NkConnectionInterceptTest, ChainOrderOfEveryCall) {
  TComponent connection(nullptr);
  first.Connect(&connection);
  EXPECT_EQ(first.Connection(), &connection);
  EXPECT_EQ(second.Connection(), &connection);
  TBytes bytes = {'x'};
  first.Send(bytes);
  // Sending runs the outer link first: `first` appends 'f', then `second` appends 's'.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "xfs");
  bytes = {'y'};
  first.Receive(bytes);
  // Receiving runs the inner link first, so the tags come out reversed: 'y' becomes "ysf".
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ysf");
  first.Disconnect();
  EXPECT_EQ(first.Connection(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"first connect", "second connect", "first send",
                                           "second send", "second receive", "first receive",
                                           "second disconnect", "first disconnect"}));
}

TEST_F(NkConnectionInterceptTest, CircularChainsAreRefused) {
  try {
    // Linking `second` back to `first` would close the loop first→second→first, so it throws and
    // leaves `second` unlinked.
    second.SetIntercept(&first);
    ADD_FAILURE() << "a circular chain was accepted";
  } catch (const ENkInterceptCircularLink& e) {
    EXPECT_EQ(e.Message(), "TNkConnectionIntercept: Circular links are not allowed");
  }
  EXPECT_EQ(second.Intercept(), nullptr);
  EXPECT_THROW(first.SetIntercept(&first), ENkInterceptCircularLink);
  EXPECT_EQ(first.Intercept(), &second) << "the setting is unchanged";
}

TEST_F(NkConnectionInterceptTest, DestroyedPartsAreForgotten) {
  auto third = std::make_unique<TNkConnectionIntercept>();
  second.SetIntercept(third.get());
  auto connection = std::make_unique<TComponent>(nullptr);
  first.Connect(connection.get());
  // Both destroyed objects must be dropped from every link that pointed at them, which the three
  // checks below confirm.
  third.reset();
  connection.reset();
  EXPECT_EQ(second.Intercept(), nullptr);
  EXPECT_EQ(first.Connection(), nullptr);
  EXPECT_EQ(second.Connection(), nullptr);
}

TEST_F(NkConnectionInterceptTest, AHandlerPassesItsTrafficThroughTheChain) {
  nktest::TFeedIOHandler handler;
  handler.SetIntercept(&first);
  handler.Open();
  handler.Feed("in");
  handler.Feed("\n");
  // Each fed chunk is one fill, tagged on its own: "in" becomes "insf" and "\n" becomes "\nsf".
  // The line therefore ends before the second chunk's tags, and those tags stay behind as input.
  EXPECT_EQ(handler.ReadLine(), "insf") << "each received block is tagged";
  EXPECT_EQ(handler.TakeAllInput(), "sf");
  handler.WriteText("out");
  EXPECT_EQ(handler.sent, std::vector<std::string>{"outfs"});
  handler.Close();
  EXPECT_EQ(log.back(), "first disconnect");

  auto owned = std::make_unique<TNkConnectionIntercept>();
  handler.SetIntercept(owned.get());
  owned.reset();
  EXPECT_EQ(handler.Intercept(), nullptr);
}

}  // namespace
