// Feeds arbitrary text to the cookie parser and the cookie manager. The
// first line of the input is the sending host, the rest one "Set-Cookie" or
// "Set-cookie2" value per line (a line beginning with "2" is a Set-cookie2).
// Checks that every cookie's text form parses again, and that the domain
// index lists only cookies of the collection, each under its own name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Exception.h"
#include "NkCookie.h"
#include "NkCookieManager.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void CheckIndex(TNkCookies& cookies) {
  TNkCookieIndexLock hold(cookies, iaRead);
  int listed = 0;
  for (int domain = 0; domain < hold.Index().Count(); ++domain) {
    const TNkCookieList* names = hold.Index().ListAt(domain);
    for (int entry = 0; entry < names->Count(); ++entry) {
      TNkCookieRFC2109* cookie = names->CookieAt(entry);
      Check(cookies.IndexOf(cookie) >= 0);
      Check(SameTextLocale(names->Strings(entry), cookie->Name()));
      ++listed;
    }
  }
  Check(listed == cookies.Count());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string rest(reinterpret_cast<const char*>(data), size);
  const std::string host = CutToken(rest, "\n");

  TNkCookieManager manager;
  TNkCookies& store = manager.CookieStore();
  while (!rest.empty()) {
    std::string line = CutToken(rest, "\n");
    try {
      if (!line.empty() && line[0] == '2') {
        manager.AcceptSetCookie2(line.substr(1), host);
      } else {
        manager.AcceptSetCookie(line, host);
      }
    } catch (const EConvertError&) {
      // A Set-cookie2 port list with an item that is not a number.
    }
    CheckIndex(store);
  }
  for (int i = 0; i < store.Count(); ++i) {
    TNkCookieRFC2109* cookie = store.CookieAt(i);
    TNkCookieRFC2109* copy = store.NewCookie();
    copy->ParseCookie(cookie->HeaderText());
    store.RemoveCookie(copy);
  }
  const std::string header = manager.CookieHeaderFor(TNkURI("http://" + host + "/a/b/"), true);
  Check(header.size() <= size + 2 * static_cast<size_t>(store.Count()));
  CheckIndex(store);

  TNkCookies server_cookies(nullptr);
  TNkServerCookie* server = server_cookies.NewServerCookie();
  server->ParseCookie(std::string(reinterpret_cast<const char*>(data), size));
  try {
    server->ServerHeaderText();
  } catch (const EConvertError&) {
    // A Max-Age whose expiry lies beyond the calendar.
  }
  return 0;
}
