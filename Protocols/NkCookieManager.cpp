/*
 * Keeps a client's cookies in a TNkCookies store. Each Set-Cookie or Set-cookie2 text becomes a
 * new item, which is parsed and given the sending host as its domain when it names none. It is
 * then checked against that host and the OnNewCookie handler, and either stored or freed.
 * CookieHeaderFor first drops expired cookies under the write lock, then builds the Cookie header
 * for a URI under the read lock, matching domain, path and security. OnCreate and OnDestroy see
 * the store after it is made and before it is freed.
 */
#include "NkCookieManager.h"

#include <vector>

#include "NkGlobal.h"
#include "NkGlobalProtocols.h"

TNkCookieManager::TNkCookieManager(TComponent* owner)
    : TNkBaseComponent(owner), cookie_store_(std::make_unique<TNkCookies>(this)) {
  // The store is built in the initialiser list, so OnCreate already receives it.
  NotifyCreated();
}

TNkCookieManager::~TNkCookieManager() {
  try {
    RemoveExpired();
    NotifyDestroying();
  } catch (...) {
    // The store is freed below whatever a handler did.
  }
}

void TNkCookieManager::NotifyCreated() {
  if (OnCreate) {
    OnCreate(this, cookie_store_.get());
  }
}

void TNkCookieManager::NotifyDestroying() {
  if (OnDestroy) {
    OnDestroy(this, cookie_store_.get());
  }
}

bool TNkCookieManager::ApproveCookie(TNkCookieRFC2109* cookie) {
  bool accept = true;
  if (OnNewCookie) {
    OnNewCookie(this, cookie, accept);
  }
  return accept;
}

void TNkCookieManager::AcceptSetCookie(const std::string& text, const std::string& host) {
  Accept(cookie_store_->NewCookie(), text, host);
}

void TNkCookieManager::AcceptSetCookie2(const std::string& text, const std::string& host) {
  Accept(cookie_store_->NewCookie2965(), text, host);
}

void TNkCookieManager::Accept(TNkCookieRFC2109* cookie, const std::string& text,
                              const std::string& host) {
  try {
    cookie->ParseCookie(text);
    // With the host as its domain, a host name passes AcceptableFor, because HostInDomain accepts
    // equal texts.
    if (cookie->Domain().empty()) {
      cookie->SetDomain(host);
    }
    if (cookie->AcceptableFor(host) && ApproveCookie(cookie)) {
      cookie_store_->StoreCookie(cookie);
      return;
    }
  } catch (...) {
    // The item already belongs to the store, so it is freed before the exception travels on.
    cookie_store_->RemoveCookie(cookie);
    throw;
  }
  cookie_store_->RemoveCookie(cookie);
}

void TNkCookieManager::RemoveExpired() {
  TNkCookieIndexLock hold(*cookie_store_, iaReadWrite);
  TNkCookieList& index = hold.Index();
  for (int domain = 0; domain < index.Count(); ++domain) {
    TNkCookieList* names = index.ListAt(domain);
    // The loop runs backwards because RemoveCookie takes the entry out of names while the loop is
    // running.
    for (int entry = names->Count() - 1; entry >= 0; --entry) {
      TNkCookieRFC2109* cookie = names->CookieAt(entry);
      if (!cookie->Expires().empty() &&
          NkSys::Now() > LocalTimeFromHttpDate(cookie->Expires())) {
        cookie_store_->RemoveCookie(cookie);  // takes its entry out of `names`
      }
    }
  }
}

std::string TNkCookieManager::CookieHeaderFor(const TNkURI& uri, bool secure) {
  RemoveExpired();
  TNkCookieIndexLock hold(*cookie_store_, iaRead);
  TNkCookieList& index = hold.Index();
  std::vector<const TNkCookieRFC2109*> kept;
  for (int domain = 0; domain < index.Count(); ++domain) {
    if (!HostInDomain(uri.Host(), index[domain])) {
      continue;
    }
    const TNkCookieList* names = index.ListAt(domain);
    for (int entry = names->Count() - 1; entry >= 0; --entry) {
      const TNkCookieRFC2109* cookie = names->CookieAt(entry);
      if (!cookie->Path().empty() && uri.Path().starts_with(cookie->Path()) &&
          !cookie->Value().empty() && (secure || !cookie->Secure())) {
        kept.push_back(cookie);
      }
    }
  }
  std::string header;
  // Reversing the output puts later domain entries first, while cookies within a domain keep their
  // list order.
  for (auto cookie = kept.rbegin(); cookie != kept.rend(); ++cookie) {
    if (!header.empty()) {
      header += "; ";
    }
    header += (*cookie)->RequestPair();
  }
  return header;
}
