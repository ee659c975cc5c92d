// A listener whose accept keeps failing at once because the process has
// run out of descriptors: it reports every failure, pauses between them
// instead of keeping a core busy, and serves again once descriptors are
// free. The descriptor limit is lowered for this process for the test's
// duration only, so this suite has a program of its own.
#include "NkCustomTCPServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NkException.h"
#include "NkServerTestClient.h"
#include "NkTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Takes every free descriptor below a lowered limit; gives them back and
// restores the limit at the end of the scope or on Release.
class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowest_free + 16);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd = ::dup(0); fd != -1; fd = ::dup(0)) {
      taken_.push_back(fd);
    }
  }
  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;
  ~DescriptorExhaustion() { Release(); }

  bool Exhausted() const { return !taken_.empty() && ::dup(0) == -1 && errno == EMFILE; }
  void Release() {
    for (int fd : taken_) {
      ::close(fd);
    }
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(ListenerThreadTest, AnAcceptFailingForLackOfDescriptorsPausesAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The address build also checks object types (UBSan), and each first
  // check of a type probes memory through a new pipe: with no descriptor
  // left that check fails on its own. The pauses and the recovery are
  // covered there by the scheduler-limit test of the server suite.
  GTEST_SKIP() << "needs free descriptors under the address sanitizer build";
#endif
  TNkCustomTCPServer server;
  nktest::BindToLoopback(server);
  server.OnServe = nktest::EchoLine;
  std::mutex lock;
  std::vector<int> codes;  // guarded by lock
  std::atomic<int> reports{0};
  server.OnListenException = [&](TNkListenerThread*, const std::exception& AException) {
    const auto* socket_error = dynamic_cast<const ENkSocketError*>(&AException);
    std::lock_guard<std::mutex> hold(lock);
    codes.push_back(socket_error != nullptr ? socket_error->SocketErrorCode() : -1);
    ++reports;
  };
  server.SetActive(true);

  const int port = nktest::ListeningPort(server);
  nktest::ServerClient first(port);
  ASSERT_EQ("before", first.Ask("before"));
  nktest::ServerClient second;  // its descriptor is taken before they run out
  ASSERT_NE(-1, second.Fd());

  DescriptorExhaustion exhaustion;
  ASSERT_TRUE(exhaustion.Exhausted());
  ASSERT_TRUE(second.Connect(port));  // needs no descriptor here; the accept does
  ASSERT_TRUE(nktest::WaitUntil([&] { return reports >= 1; })) << "the failed accept was not reported";

  // Pauses of 5, 10, 20, ... ms: a second and a half holds few attempts and
  // little processor time (a listener retrying at once would make
  // thousands and keep a core busy).
  const int reports_before = reports;
  const double cpu_before = ProcessCpuSeconds();
  std::this_thread::sleep_for(1500ms);
  const double cpu_used = ProcessCpuSeconds() - cpu_before;
  EXPECT_LE(reports - reports_before, 12) << "the listener does not pause between failures";
  EXPECT_LT(cpu_used, 0.75) << "the listener keeps the processor busy";
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(10024, codes.front()) << "not reported as 'Too many open files.'";
  }

  exhaustion.Release();
  ASSERT_TRUE(second.Send("after\r\n"));
  EXPECT_EQ("after", second.ReadLine()) << "the listener did not recover";
  EXPECT_EQ("still", first.Ask("still"));
  server.SetActive(false);
}

}  // namespace
