// The HTTP client's cookie jar: stores the cookies of every answer
// ("Set-Cookie", "Set-cookie2") and builds the "Cookie" header of every
// request. Each client creates its own manager (or is given one) and uses
// it on the client's thread; a manager is used by one thread at a time.
// Cookies live only in memory.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "NkComponent.h"
#include "NkCookie.h"
#include "NkURI.h"

using TOnManagerEvent = std::function<void(TObject* ASender, TNkCookies* ACookieCollection)>;
using TOnNewCookieEvent =
    std::function<void(TObject* ASender, TNkCookieRFC2109* ACookie, bool& VAccept)>;

// Owns CookieStore. Not copyable.
class TNkCookieManager : public TNkBaseComponent {
 public:
  // Creates CookieStore, then NotifyCreated.
  explicit TNkCookieManager(TComponent* owner = nullptr);
  // RemoveExpired, NotifyDestroying, then frees the store. A handler's
  // exception is dropped. Never throws.
  ~TNkCookieManager() override;

  // Takes one "Set-Cookie" value received from `host`. A cookie without a
  // domain gets `host`; one whose domain `host` may not set, or that
  // OnNewCookie refuses, is dropped; otherwise it is stored (replacing a
  // stored cookie of the same domain and name in place).
  void AcceptSetCookie(const std::string& text, const std::string& host);
  // The same for a "Set-cookie2" value. Raises EConvertError for a port
  // list item that is not a number (the cookie is dropped).
  void AcceptSetCookie2(const std::string& text, const std::string& host);
  // The "Cookie" header value for a request to `uri` (its Host and its
  // directory Path) after RemoveExpired: name=value of every cookie whose
  // domain holds the host, whose path begins the request's path (letter
  // case counts; an empty path never matches), whose value is not empty,
  // and that is not secure unless `secure`; later domains first, within a
  // domain in the order the names were first stored, joined by "; ".
  // Empty when no cookie applies.
  std::string CookieHeaderFor(const TNkURI& uri, bool secure);
  // Frees every stored cookie whose expiry text is set and lies in the
  // past; an unreadable expiry counts as past.
  void RemoveExpired();

  TNkCookies& CookieStore() { return *cookie_store_; }

  // Fired by NotifyCreated / NotifyDestroying with the store. The
  // constructor's NotifyCreated runs before a handler can be assigned.
  TOnManagerEvent OnCreate;
  TOnManagerEvent OnDestroy;
  // Asked for every acceptable new cookie; clearing VAccept drops it.
  TOnNewCookieEvent OnNewCookie;

 protected:
  virtual void NotifyCreated();
  virtual void NotifyDestroying();
  // True when the cookie may be stored: OnNewCookie's answer, or true.
  virtual bool ApproveCookie(TNkCookieRFC2109* cookie);

 private:
  // Parses `cookie` (new in the store) and stores or drops it.
  void Accept(TNkCookieRFC2109* cookie, const std::string& text, const std::string& host);

  std::unique_ptr<TNkCookies> cookie_store_;
};
