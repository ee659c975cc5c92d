#include "NkHTTPSession.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "Exception.h"

namespace {

constexpr int kInitialSessionCapacity = 128;
constexpr std::chrono::milliseconds kCleanerInterval{1000};

}  // namespace

// ---- TNkHTTPSession --------------------------------------------------------

TNkHTTPSession::TNkHTTPSession(TNkHTTPCustomSessionList* owner_list)
    : session_data_(std::make_unique<TStringList>()),
      guard_(std::make_unique<TNkCriticalSection>()),
      owner_list_(owner_list) {
  Started();
}

TNkHTTPSession::TNkHTTPSession(TNkHTTPCustomSessionList* owner_list, std::string identifier,
                               std::string client_address)
    : session_data_(std::make_unique<TStringList>()),
      last_used_(NkSys::Now()),
      guard_(std::make_unique<TNkCriticalSection>()),
      owner_list_(owner_list),
      identifier_(std::move(identifier)),
      client_address_(std::move(client_address)) {
  Started();
}

void TNkHTTPSession::Started() {
  if (owner_list_ != nullptr && owner_list_->OnSessionStart) {
    owner_list_->OnSessionStart(this);
  }
}

TNkHTTPSession::~TNkHTTPSession() {
  try {
    NotifyEnd();
  } catch (...) {
    // The session ends anyway; a destructor has nowhere to report to.
  }
  if (owner_list_ != nullptr) {
    owner_list_->Forget(this);
  }
}

bool TNkHTTPSession::IsStale() const {
  if (owner_list_ == nullptr) {
    return false;
  }
  // Measured in a double rather than the design's signed 32 bits, so an idle
  // time of more than 24.8 days still compares correctly (it is stale for
  // every time-out an int can hold).
  const double idle_ms = std::trunc((NkSys::Now() - last_used_) * kMillisecondsPerDay);
  return idle_ms > owner_list_->SessionTimeout();
}

void TNkHTTPSession::NotifyEnd() {
  if (owner_list_ != nullptr && owner_list_->OnSessionEnd) {
    owner_list_->OnSessionEnd(this);
  }
}

// ---- TNkHTTPDefaultSessionList ---------------------------------------------

TNkHTTPDefaultSessionList::TNkHTTPDefaultSessionList(TComponent* owner)
    : TNkHTTPCustomSessionList(owner) {
  TThreadListLock<TNkHTTPSession> hold(session_entries_);
  hold.Items().reserve(kInitialSessionCapacity);
}

TNkHTTPDefaultSessionList::~TNkHTTPDefaultSessionList() {
  try {
    EndAll();
  } catch (...) {
    // EndAll has freed every session before passing a handler's exception on.
  }
}

void TNkHTTPDefaultSessionList::Forget(TNkHTTPSession* session) {
  session_entries_.Remove(session);
}

void TNkHTTPDefaultSessionList::EndSessions(
    const std::function<bool(TNkHTTPSession*)>& selected) {
  std::exception_ptr first_failure;
  {
    TThreadListLock<TNkHTTPSession> hold(session_entries_);
    std::vector<TNkHTTPSession*>& entries = hold.Items();
    for (size_t i = entries.size(); i-- > 0;) {
      // A handler may have changed the list (the lock is re-entrant).
      if (i >= entries.size()) {
        continue;
      }
      TNkHTTPSession* session = entries[i];
      if (!selected(session)) {
        continue;
      }
      try {
        session->NotifyEnd();
      } catch (...) {
        if (!first_failure) {
          first_failure = std::current_exception();
        }
      }
      // Without its list the session's destruction neither fires again nor
      // calls Forget.
      session->SetOwnerList(nullptr);
      auto entry = std::find(entries.begin(), entries.end(), session);
      if (entry != entries.end()) {
        entries.erase(entry);
      }
      delete session;
    }
  }
  if (first_failure) {
    std::rethrow_exception(first_failure);
  }
}

void TNkHTTPDefaultSessionList::EndAll() {
  // Every entry is taken out as its session ends, so the list is empty
  // afterwards and keeps the room it had.
  EndSessions([](TNkHTTPSession*) { return true; });
}

void TNkHTTPDefaultSessionList::PurgeStale(bool purge_all) {
  EndSessions([purge_all](TNkHTTPSession* session) { return purge_all || session->IsStale(); });
}

std::string TNkHTTPDefaultSessionList::RandomIdentifierChars(int count) {
  constexpr unsigned kAlphabetSize = sizeof(kIdentifierAlphabet) - 1;
  // Bytes at or above the largest multiple of the alphabet size are drawn
  // again, so every character is equally likely.
  constexpr unsigned kAcceptBelow = 256 / kAlphabetSize * kAlphabetSize;
  static_assert(kAlphabetSize == 61);

  std::string result;
  result.reserve(static_cast<size_t>(std::max(count, 0)));
  unsigned char buffer[64];
  while (static_cast<int>(result.size()) < count) {
    const ssize_t got = getrandom(buffer, sizeof(buffer), 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      EOSError::ThrowCode(errno);
    }
    for (ssize_t i = 0; i < got && static_cast<int>(result.size()) < count; ++i) {
      if (buffer[i] < kAcceptBelow) {
        result += kIdentifierAlphabet[buffer[i] % kAlphabetSize];
      }
    }
  }
  return result;
}

TNkHTTPSession* TNkHTTPDefaultSessionList::NewUniqueSession(const std::string& client_address) {
  std::string identifier = DrawIdentifierChars(kIdentifierChunk);
  while (FindSession(identifier, client_address) != nullptr) {
    identifier += DrawIdentifierChars(kIdentifierChunk);
  }
  return NewSession(client_address, identifier);
}

TNkHTTPSession* TNkHTTPDefaultSessionList::NewSession(const std::string& client_address,
                                                      const std::string& identifier) {
  auto session = std::make_unique<TNkHTTPSession>(this, identifier, client_address);
  TNkHTTPSession* result = session.get();
  AddSession(std::move(session));
  return result;
}

TNkHTTPSession* TNkHTTPDefaultSessionList::FindSession(const std::string& identifier,
                                                       const std::string& client_address) {
  TThreadListLock<TNkHTTPSession> hold(session_entries_);
  for (TNkHTTPSession* session : hold.Items()) {
    NK_ASSERT(session != nullptr);
    if (SameTextLocale(session->Identifier(), identifier) &&
        (client_address.empty() || SameTextLocale(session->ClientAddress(), client_address))) {
      session->SetLastUsed(NkSys::Now());
      return session;
    }
  }
  return nullptr;
}

void TNkHTTPDefaultSessionList::AddSession(std::unique_ptr<TNkHTTPSession> session) {
  NK_ASSERT(session != nullptr);
  session_entries_.Add(session.release());
}

// ---- TNkHTTPSessionCleanerThread -------------------------------------------

TNkHTTPSessionCleanerThread::TNkHTTPSessionCleanerThread(TNkHTTPCustomSessionList* watched_list)
    : TNkThread(false, true), watched_list_(watched_list) {
  NK_ASSERT(watched_list_ != nullptr);
  SetPriority(tpLowest);
  Start();
}

TNkHTTPSessionCleanerThread::~TNkHTTPSessionCleanerThread() {
  // The body uses this class's members: it must end before they go.
  TerminateAndWaitForBody();
}

void TNkHTTPSessionCleanerThread::Terminate() {
  TNkThread::Terminate();
  std::lock_guard<std::mutex> hold(wake_lock_);
  wake_.notify_all();
}

void TNkHTTPSessionCleanerThread::RunStep() {
  {
    std::unique_lock<std::mutex> hold(wake_lock_);
    wake_.wait_for(hold, kCleanerInterval, [this] { return Terminated(); });
  }
  watched_list_->PurgeStale(Terminated());
}

void TNkHTTPSessionCleanerThread::RunEnding() {
  watched_list_->PurgeStale(true);
  TNkThread::RunEnding();
}
