/*
 * Tests the HTTP session list: random identifiers that grow on collision, lookup by identifier and
 * address, and ending sessions by time-out, deletion, EndAll or the list's destruction. It also
 * tests a cleaner thread that purges stale sessions. ScriptedSessionList supplies chosen
 * identifier chunks to force collisions. EventLog records start and end events, so tests can check
 * the order and count of endings. The last tests share one list between threads and run the
 * cleaner in real time.
 */
#include "NkHTTPSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Exception.h"
#include "NkTestSupport.h"

namespace {

// A TDateTime counts days, so a minute is 1/1440; multiples of it give idle ages that are compared
// with time-outs in milliseconds.
constexpr double kOneMinute = 1.0 / (24 * 60);

// A list whose identifier characters come from a script, to provoke collisions.
class ScriptedSessionList : public TNkHTTPDefaultSessionList {
 public:
  std::deque<std::string> chunks;

 protected:
  // Each call must ask for one chunk of kIdentifierChunk characters, and it gets the next scripted
  // one; each case queues more chunks than it uses.
  std::string DrawIdentifierChars(int count) override {
    EXPECT_EQ(kIdentifierChunk, count);
    std::string chunk = chunks.front();
    chunks.pop_front();
    return chunk;
  }
};

// Records the session events of a list.
struct EventLog {
  std::vector<TNkHTTPSession*> started;
  std::vector<std::string> ended;  // identifiers, in order

  void Watch(TNkHTTPCustomSessionList& list) {
    // Both callbacks capture this, so the log must outlive the list.
    list.OnSessionStart = [this](TNkHTTPSession* session) { started.push_back(session); };
    list.OnSessionEnd = [this](TNkHTTPSession* session) { ended.push_back(session->Identifier()); };
  }
};

int EntryCount(TNkHTTPDefaultSessionList& list) { return list.SessionEntries().Count(); }

TEST(NkHTTPSessionTest, NewUniqueSessionDrawsFifteenCharactersOfTheAlphabet) {
  EventLog log;  // outlives the list, whose destruction ends sessions
  TNkHTTPDefaultSessionList list;
  log.Watch(list);
  const TDateTime before = NkSys::Now();

  TNkHTTPSession* session = list.NewUniqueSession("127.0.0.1");

  ASSERT_NE(nullptr, session);
  EXPECT_EQ(15u, session->Identifier().size());
  EXPECT_EQ(std::string::npos,
            session->Identifier().find_first_not_of(TNkHTTPDefaultSessionList::kIdentifierAlphabet))
      << session->Identifier();
  EXPECT_EQ("127.0.0.1", session->ClientAddress());
  EXPECT_EQ(&list, session->OwnerList());
  EXPECT_GE(session->LastUsed(), before);
  EXPECT_LE(session->LastUsed(), NkSys::Now());
  ASSERT_EQ(1u, log.started.size());
  EXPECT_EQ(session, log.started[0]);
  EXPECT_EQ(1, EntryCount(list));
  // Same address, new draw: a second session must get a different identifier.
  EXPECT_NE(session->Identifier(), list.NewUniqueSession("127.0.0.1")->Identifier());
}

TEST(NkHTTPSessionTest, IdentifierCharactersCoverTheAlphabetAndNeverZero) {
  const std::string alphabet = TNkHTTPDefaultSessionList::kIdentifierAlphabet;
  ASSERT_EQ(61u, alphabet.size());
  ASSERT_EQ(std::string::npos, alphabet.find('0'));

  // 61 * 200 draws average 200 hits per character, so every character of the alphabet should
  // appear. A count of 0 yields the empty string.
  const std::string drawn = TNkHTTPDefaultSessionList::RandomIdentifierChars(61 * 200);
  ASSERT_EQ(61u * 200, drawn.size());
  const std::set<char> seen(drawn.begin(), drawn.end());
  EXPECT_EQ(std::set<char>(alphabet.begin(), alphabet.end()), seen);
  EXPECT_EQ("", TNkHTTPDefaultSessionList::RandomIdentifierChars(0));
}

TEST(NkHTTPSessionTest, ACollisionExtendsTheIdentifierByFifteenCharacters) {
  const std::string a(15, 'a'), b(15, 'b'), c(15, 'c');
  struct Case {
    const char* name;
    std::string existing_address;
    std::string new_address;
    std::string expected;
  };
  const Case cases[] = {
      {"same address collides", "10.0.0.1", "10.0.0.1", a + b},
      {"address case is ignored", "host", "HOST", a + b},
      {"another address does not collide", "10.0.0.2", "10.0.0.1", a},
      {"an empty address collides with any", "10.0.0.2", "", a + b},
  };
  // The existing identifier is all 'A', and the first drawn chunk is all 'a', so identifiers clash
  // regardless of case. A collision appends chunk b, and a+b is unique. Addresses also compare
  // without case, and an empty address clashes with any address.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScriptedSessionList list;
    list.NewSession(test.existing_address, "AAAAAAAAAAAAAAA");
    list.chunks = {a, b, c};
    EXPECT_EQ(test.expected, list.NewUniqueSession(test.new_address)->Identifier());
  }

  // Both a and a+b already exist, so two further chunks are appended: a+b+c.
  ScriptedSessionList twice;
  twice.NewSession("h", a);
  twice.NewSession("h", a + b);
  twice.chunks = {a, b, c};
  EXPECT_EQ(a + b + c, twice.NewUniqueSession("h")->Identifier());
}

TEST(NkHTTPSessionTest, FindSessionMatchesIgnoringAsciiCaseAndRenewsLastUsed) {
  // In this locale, case mapping of 'i' and 'I' differs from ASCII. Matching "IIIiii" to "iiiIII"
  // shows identifiers compare by ASCII case only. An empty address matches any address, a wrong
  // address matches none, an empty identifier finds nothing, and a hit renews LastUsed.
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  if (!turkish.Available()) {
    FAIL() << nktest::kTurkishLocale << " is not installed";
  }
  TNkHTTPDefaultSessionList list;
  TNkHTTPSession* first = list.NewSession("10.0.0.1", "iiiIII");
  TNkHTTPSession* second = list.NewSession("10.0.0.2", "other");
  first->SetLastUsed(1.0);

  EXPECT_EQ(first, list.FindSession("IIIiii", "10.0.0.1"));
  EXPECT_GT(first->LastUsed(), 1.0);
  EXPECT_EQ(first, list.FindSession("iiiiii", ""));
  EXPECT_EQ(nullptr, list.FindSession("iiiiii", "10.0.0.2"));
  EXPECT_EQ(second, list.FindSession("OTHER", "10.0.0.2"));
  EXPECT_EQ(nullptr, list.FindSession("missing", ""));
  EXPECT_EQ(nullptr, list.FindSession("", ""));
}

TEST(NkHTTPSessionTest, PurgeStaleEndsIdleSessionsOnly) {
  EventLog log;
  TNkHTTPDefaultSessionList list;
  // 600000 ms is ten minutes: only the session idle for 11 minutes is stale. PurgeStale(true) then
  // ends the rest whatever their age, newest first: nine, then fresh.
  list.SetSessionTimeout(600000);
  log.Watch(list);
  list.NewSession("h", "fresh");
  list.NewSession("h", "idle")->SetLastUsed(NkSys::Now() - 11 * kOneMinute);
  list.NewSession("h", "nine")->SetLastUsed(NkSys::Now() - 9 * kOneMinute);

  list.PurgeStale(false);
  EXPECT_EQ(std::vector<std::string>{"idle"}, log.ended);
  EXPECT_EQ(2, EntryCount(list));
  EXPECT_EQ(nullptr, list.FindSession("idle", ""));

  list.PurgeStale(true);
  EXPECT_EQ((std::vector<std::string>{"idle", "nine", "fresh"}), log.ended);
  EXPECT_EQ(0, EntryCount(list));
}

TEST(NkHTTPSessionTest, IsStaleMeasuresIdleTimeAgainstTheListTimeout) {
  TNkHTTPDefaultSessionList list;
  // 60000 ms is one minute, so a just-made session is not stale and one idle for two minutes is.
  list.SetSessionTimeout(60000);
  TNkHTTPSession recent(&list, "r", "h");
  EXPECT_FALSE(recent.IsStale());
  recent.SetLastUsed(NkSys::Now() - 2 * kOneMinute);
  EXPECT_TRUE(recent.IsStale());

  // An idle time beyond the signed 32-bit milliseconds (about 24.8 days)
  // counts as stale even for the largest time-out.
  list.SetSessionTimeout(2147483647);
  TNkHTTPSession never_used(&list);
  EXPECT_EQ(0.0, never_used.LastUsed());
  EXPECT_TRUE(never_used.IsStale());
  recent.SetLastUsed(NkSys::Now() - 30 * 24 * 60 * kOneMinute);
  EXPECT_TRUE(recent.IsStale());

  TNkHTTPSession orphan(nullptr, "o", "h");
  orphan.SetLastUsed(1.0);
  EXPECT_FALSE(orphan.IsStale());
}

// EndAll ends sessions newest first and empties the list. The list remains usable, and its
// destructor ends what was added afterwards.
TEST(NkHTTPSessionTest, EndAllFiresOnSessionEndOncePerSessionLastFirst) {
  EventLog log;
  {
    TNkHTTPDefaultSessionList list;
    log.Watch(list);
    list.NewSession("h", "one");
    list.NewSession("h", "two");
    list.EndAll();
    EXPECT_EQ((std::vector<std::string>{"two", "one"}), log.ended);
    EXPECT_EQ(0, EntryCount(list));

    list.NewSession("h", "three");
  }
  // Destroying the list ends the remaining session.
  EXPECT_EQ((std::vector<std::string>{"two", "one", "three"}), log.ended);
}

// Deleting a session directly fires OnSessionEnd and unlinks it from its list; the other session
// stays.
TEST(NkHTTPSessionTest, DeletingASessionEndsItAndTakesItOutOfItsList) {
  EventLog log;  // outlives the list, whose destruction ends sessions
  TNkHTTPDefaultSessionList list;
  log.Watch(list);
  TNkHTTPSession* session = list.NewSession("h", "gone");
  list.NewSession("h", "kept");

  delete session;

  EXPECT_EQ(std::vector<std::string>{"gone"}, log.ended);
  EXPECT_EQ(1, EntryCount(list));
  EXPECT_EQ(nullptr, list.FindSession("gone", ""));
}

// A session built with this list as owner can be handed over. A null session fails an assertion.
TEST(NkHTTPSessionTest, AddSessionTakesOwnershipOfASessionMadeElsewhere) {
  EventLog log;
  TNkHTTPDefaultSessionList list;
  log.Watch(list);
  auto made = std::make_unique<TNkHTTPSession>(&list, "app", "h");
  TNkHTTPSession* session = made.get();
  list.AddSession(std::move(made));

  EXPECT_EQ(session, list.FindSession("app", "h"));
  EXPECT_THROW(list.AddSession(nullptr), EAssertionFailed);
  list.EndAll();
  EXPECT_EQ(std::vector<std::string>{"app"}, log.ended);
}

// The handler throws every time, yet EndAll calls it for both sessions and empties the list before
// the exception reaches the caller.
TEST(NkHTTPSessionTest, AFailingEndHandlerStillEndsEverySession) {
  int ended = 0;
  TNkHTTPDefaultSessionList list;
  list.OnSessionEnd = [&](TNkHTTPSession*) {
    ++ended;
    throw std::runtime_error("handler failed");
  };
  list.NewSession("h", "one");
  list.NewSession("h", "two");

  EXPECT_THROW(list.EndAll(), std::runtime_error);
  EXPECT_EQ(2, ended);
  EXPECT_EQ(0, EntryCount(list));

  list.NewSession("h", "three");
  // The destructor swallows the handler's exception.
}

// When the start handler throws, the new session is neither kept in the list nor ended.
TEST(NkHTTPSessionTest, AFailingStartHandlerLeavesNoSession) {
  int ended = 0;
  TNkHTTPDefaultSessionList list;
  list.OnSessionStart = [](TNkHTTPSession*) { throw std::runtime_error("refused"); };
  list.OnSessionEnd = [&](TNkHTTPSession*) { ++ended; };

  EXPECT_THROW(list.NewUniqueSession("h"), std::runtime_error);
  EXPECT_EQ(0, EntryCount(list));
  EXPECT_EQ(0, ended);
}

// Three workers make 100 sessions each and delete the even-numbered ones, 150 in all, while a
// fourth thread purges. The ten-minute time-out means the purge ends none, so exactly 150 endings
// and 150 entries are expected; EndAll then brings the endings to 300.
TEST(NkHTTPSessionTest, WorkersAndThePurgeShareTheListSafely) {
  std::atomic<int> ended{0};
  TNkHTTPDefaultSessionList list;
  list.SetSessionTimeout(600000);
  list.OnSessionEnd = [&](TNkHTTPSession*) { ++ended; };
  constexpr int kThreads = 3;
  constexpr int kSessionsEach = 100;
  std::atomic<int> running{kThreads};

  // Each worker owns the sessions it starts until it ends them; a cleaner
  // sweeps the list meanwhile.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string address = "10.0.0." + std::to_string(t);
      for (int i = 0; i < kSessionsEach; ++i) {
        TNkHTTPSession* session = list.NewUniqueSession(address);
        EXPECT_EQ(session, list.FindSession(session->Identifier(), address));
        if (i % 2 == 0) {
          delete session;
        }
      }
      --running;
    });
  }
  threads.emplace_back([&] {
    while (running.load() > 0) list.PurgeStale(false);
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(kThreads * kSessionsEach / 2, ended.load());
  EXPECT_EQ(kThreads * kSessionsEach / 2, EntryCount(list));
  list.EndAll();
  EXPECT_EQ(kThreads * kSessionsEach, ended.load());
}

// The cleaner must end the session idle for 11 minutes within 5 s and leave the fresh one. It runs
// at the lowest priority and is not freed on terminate.
TEST(NkHTTPSessionCleanerTest, EndsAnIdleSessionWithinAboutASecond) {
  std::atomic<int> idle_ended{0};
  std::atomic<int> others_ended{0};
  TNkHTTPDefaultSessionList list;
  list.SetSessionTimeout(600000);
  list.OnSessionEnd = [&](TNkHTTPSession* session) {
    ++(session->Identifier() == "idle" ? idle_ended : others_ended);
  };
  list.NewSession("h", "fresh");
  list.NewSession("h", "idle")->SetLastUsed(NkSys::Now() - 11 * kOneMinute);

  TNkHTTPSessionCleanerThread cleaner(&list);
  EXPECT_EQ(&list, cleaner.WatchedList());
  EXPECT_EQ(tpLowest, cleaner.Priority());
  EXPECT_FALSE(cleaner.FreeOnTerminate());
  ASSERT_TRUE(nktest::WaitUntil([&] { return idle_ended.load() > 0; }, std::chrono::seconds(5)))
      << "the cleaner never ended the idle session";
  EXPECT_EQ(0, others_ended.load());
  EXPECT_EQ(1, EntryCount(list));

  // Stopping it ends the remaining sessions once.
  cleaner.TerminateAndWaitFor();
  EXPECT_EQ(1, idle_ended.load());
  EXPECT_EQ(1, others_ended.load());
  EXPECT_EQ(0, EntryCount(list));
}

// Destroying a running cleaner through the unique_ptr stops it and ends every session. The idle
// one is ended by the purge and the other two at shutdown, so ended reaches exactly 3.
TEST(NkHTTPSessionCleanerTest, FreeingARunningCleanerEndsEverySession) {
  std::atomic<int> ended{0};
  TNkHTTPDefaultSessionList list;
  list.SetSessionTimeout(600000);
  list.OnSessionEnd = [&](TNkHTTPSession*) { ++ended; };
  list.NewUniqueSession("h")->SetLastUsed(NkSys::Now() - 11 * kOneMinute);
  list.NewUniqueSession("h");
  list.NewUniqueSession("h");

  auto cleaner = std::make_unique<TNkHTTPSessionCleanerThread>(&list);
  ASSERT_TRUE(nktest::WaitUntil([&] { return ended.load() > 0; }, std::chrono::seconds(5)))
      << "the cleaner never ran";
  cleaner.reset();

  EXPECT_EQ(3, ended.load());
  EXPECT_EQ(0, EntryCount(list));
}

}  // namespace
