// Server-side HTTP sessions: values an application keeps per client between
// requests. The HTTP server owns one session list; its worker threads look
// sessions up and start new ones, and a cleaner thread
// (TNkHTTPSessionCleanerThread) ends the sessions that stayed idle longer
// than the list's time-out. The list owns its sessions and frees them when
// they end; every list operation runs under the list's own lock, so any
// thread may call it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "NkComponent.h"
#include "NkGlobal.h"
#include "NkThread.h"
#include "StringList.h"
#include "ThreadList.h"

class TNkHTTPCustomSessionList;
class TNkHTTPSession;

using TOnSessionStartEvent = std::function<void(TNkHTTPSession* Sender)>;
using TOnSessionEndEvent = std::function<void(TNkHTTPSession* Sender)>;

// One client's session. Created by a session list (or by the application
// and handed to AddSession), which owns it from then on and frees it when
// the session ends. Construction fires the list's OnSessionStart;
// destruction fires OnSessionEnd (unless the list already did, see EndAll)
// and takes the session out of its list. Not copyable.
class TNkHTTPSession : public TObject {
 public:
  // A session of `owner_list` (may be null) without identifier or address;
  // LastUsed stays 0 until a lookup renews it.
  explicit TNkHTTPSession(TNkHTTPCustomSessionList* owner_list);
  // A session with its identifier and client address, last used now.
  TNkHTTPSession(TNkHTTPCustomSessionList* owner_list, std::string identifier,
                 std::string client_address);
  // NotifyEnd, then Forget in the owner list. An exception from
  // OnSessionEnd is dropped here. Never throws.
  ~TNkHTTPSession() override;

  // True when the whole milliseconds from LastUsed to now exceed the owner
  // list's SessionTimeout. False without an owner list. Call it under the
  // owner list's lock (the list's operations do).
  bool IsStale() const;
  // Fires the owner list's OnSessionEnd with this session when both exist.
  void NotifyEnd();

  // The application's values. Lock Guard() around every use.
  TStringList& SessionData() { return *session_data_; }
  // The lock the application takes around SessionData.
  TNkCriticalSection& Guard() { return *guard_; }

  // Local date-time of creation or of the last successful lookup. Guarded
  // by the owner list's lock once the session is in a list.
  TDateTime LastUsed() const { return last_used_; }
  void SetLastUsed(TDateTime value) { last_used_ = value; }

  // The list the session belongs to (not owned; null for none).
  TNkHTTPCustomSessionList* OwnerList() const { return owner_list_; }
  void SetOwnerList(TNkHTTPCustomSessionList* list) { owner_list_ = list; }

  // The session id, sent to the client in the session cookie.
  const std::string& Identifier() const { return identifier_; }
  void SetIdentifier(std::string value) { identifier_ = std::move(value); }
  // The peer address the session was created for.
  const std::string& ClientAddress() const { return client_address_; }
  void SetClientAddress(std::string value) { client_address_ = std::move(value); }

 private:
  void Started();

  std::unique_ptr<TStringList> session_data_;
  TDateTime last_used_ = 0;
  std::unique_ptr<TNkCriticalSection> guard_;
  TNkHTTPCustomSessionList* owner_list_;
  std::string identifier_;
  std::string client_address_;
};

// The session list's contract. The server sets SessionTimeout and the two
// events when it becomes active, before any session exists; assign them
// only then. Not copyable.
class TNkHTTPCustomSessionList : public TNkBaseComponent {
 public:
  explicit TNkHTTPCustomSessionList(TComponent* owner = nullptr) : TNkBaseComponent(owner) {}

  // Idle time in milliseconds after which a session is stale. Readable from
  // any thread.
  int SessionTimeout() const { return session_timeout_.load(std::memory_order_relaxed); }
  void SetSessionTimeout(int milliseconds) {
    session_timeout_.store(milliseconds, std::memory_order_relaxed);
  }

  // Takes `session` out of the list without ending or freeing it.
  virtual void Forget(TNkHTTPSession* session) = 0;
  // Ends and frees every session.
  virtual void EndAll() = 0;
  // Ends and frees the stale sessions, or all of them with `purge_all`.
  virtual void PurgeStale(bool purge_all) = 0;
  // A new session for `client_address` with an identifier that no session
  // of that address has. The list owns it.
  virtual TNkHTTPSession* NewUniqueSession(const std::string& client_address) = 0;
  // A new session with the given identifier, appended to the list, which owns it.
  virtual TNkHTTPSession* NewSession(const std::string& client_address,
                                     const std::string& identifier) = 0;
  // The first session with `identifier` and, unless `client_address` is
  // empty, that address (ASCII case ignored); its LastUsed is renewed.
  // Null when none matches. The session stays owned by the list.
  virtual TNkHTTPSession* FindSession(const std::string& identifier,
                                      const std::string& client_address) = 0;
  // Appends `session`; takes ownership. It must not be null.
  virtual void AddSession(std::unique_ptr<TNkHTTPSession> session) = 0;

  // Fired on the thread that creates a session, before it enters the list.
  TOnSessionStartEvent OnSessionStart;
  // Fired once per session when it ends, on the thread that ends it (the
  // cleaner thread, usually), under the list's lock.
  TOnSessionEndEvent OnSessionEnd;

 private:
  std::atomic<int> session_timeout_{0};
};

// The server's session list: sessions in a locked list.
class TNkHTTPDefaultSessionList : public TNkHTTPCustomSessionList {
 public:
  // Identifiers are drawn from these 61 characters (never "0"), 15 at a time.
  static constexpr char kIdentifierAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";
  static constexpr int kIdentifierChunk = 15;

  explicit TNkHTTPDefaultSessionList(TComponent* owner = nullptr);
  // EndAll; an exception from OnSessionEnd is dropped. Never throws.
  ~TNkHTTPDefaultSessionList() override;

  void Forget(TNkHTTPSession* session) override;
  // Ends every session, last first: OnSessionEnd, then the session is freed
  // without firing again. When a handler raises, the remaining sessions
  // still end and the first exception is raised afterwards.
  void EndAll() override;
  // As EndAll for the sessions that are stale (all with `purge_all`).
  void PurgeStale(bool purge_all) override;
  // The identifier is kIdentifierChunk characters drawn from the system's
  // cryptographically secure source (getrandom), extended by another chunk
  // while a session of the address already has it. Raises EOSError when the
  // source fails.
  TNkHTTPSession* NewUniqueSession(const std::string& client_address) override;
  TNkHTTPSession* NewSession(const std::string& client_address,
                             const std::string& identifier) override;
  TNkHTTPSession* FindSession(const std::string& identifier,
                              const std::string& client_address) override;
  void AddSession(std::unique_ptr<TNkHTTPSession> session) override;

  // The sessions, for inspection under the list's lock.
  TThreadList<TNkHTTPSession>& SessionEntries() { return session_entries_; }

  // `count` characters drawn uniformly from kIdentifierAlphabet with
  // getrandom. Raises EOSError when the source fails.
  static std::string RandomIdentifierChars(int count);

 protected:
  // The source of identifier characters for NewUniqueSession:
  // RandomIdentifierChars. Tests replace it to provoke collisions.
  virtual std::string DrawIdentifierChars(int count) { return RandomIdentifierChars(count); }

 private:
  // Ends the sessions for which `selected` holds, last first, under the lock.
  void EndSessions(const std::function<bool(TNkHTTPSession*)>& selected);

  TThreadList<TNkHTTPSession> session_entries_;  // owns its sessions; has its own lock
};

// Ends a session list's stale sessions about once a second while the server
// runs with sessions on, and all of them when it stops. Runs from its
// construction, at the lowest priority. Its owner stops it with
// TerminateAndWaitFor, which wakes it at once rather than after its second,
// and then frees it; freeing it without stopping it first stops it too.
// The watched list must outlive the thread. Not copyable.
class TNkHTTPSessionCleanerThread : public TNkThread {
 public:
  // Starts cleaning `watched_list` (not owned).
  explicit TNkHTTPSessionCleanerThread(TNkHTTPCustomSessionList* watched_list);
  // Stops the thread and waits for its final purge. Never throws.
  ~TNkHTTPSessionCleanerThread() override;

  TNkHTTPCustomSessionList* WatchedList() const { return watched_list_; }

  // Terminates the thread and wakes it from its wait. Thread-safe.
  void Terminate() override;

 protected:
  // Waits up to 1000 ms (less once terminated), then purges the stale
  // sessions, or all of them once the thread is asked to terminate.
  void RunStep() override;
  // Purges every session.
  void RunEnding() override;

 private:
  TNkHTTPCustomSessionList* const watched_list_;
  std::mutex wake_lock_;
  std::condition_variable wake_;  // notified under wake_lock_ by Terminate
};
