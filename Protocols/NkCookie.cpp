/*
 * Parses HTTP cookies, writes their text forms and checks them against hosts, and implements the
 * collection that owns them. ParseCookie splits a Set-Cookie text into the name=value pair and a
 * list of attributes with upper-cased names. The virtual LoadAttributes chain (Netscape, RFC 2109,
 * RFC 2965) then fills each class's fields, and HeaderText runs the same chain back into text.
 * TNkCookies makes its items through a factory steered by next_kind_. Its domain_index_ maps
 * domains to name lists that point at those items. StoreCookie enters cookies and ItemChanged
 * drops entries, both under the write lock, which each takes re-entrantly.
 */
#include "NkCookie.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "Exception.h"
#include "NkException.h"
#include "NkGlobal.h"
#include "NkGlobalProtocols.h"
#include "NkResourceStrings.h"

namespace {

// The current time in UTC, `seconds` from now.
TDateTime UtcNowPlus(int64_t seconds) {
  // The seconds are divided by kSecondsPerDay because TDateTime counts days, so 3600 s adds 1/24
  // day. Subtracting the UTC offset turns local now into UTC.
  return NkSys::Now() - NkSys::UtcOffset() + static_cast<double>(seconds) / kSecondsPerDay;
}

}  // namespace

// ---- Host tests ------------------------------------------------------------

bool LooksLikeIPv4(std::string_view host) {
  std::string rest = NkSys::TrimBoth(host);
  for (int part = 0; part < 4; ++part) {
    const int value = NkSys::ParseIntDef(CutToken(rest, "."), -1);
    if (value < 0 || value > 255) {
      return false;
    }
  }
  return true;
}

bool IsHostName(std::string_view host) {
  // The find test comes first, so front() is never read on an empty text.
  if (host.find('.') != std::string_view::npos && host.front() == '.') {
    return false;
  }
  return !LooksLikeIPv4(host);
}

std::string DomainOf(std::string_view host) {
  const size_t dot = host.find('.');
  return std::string(dot == std::string_view::npos ? host : host.substr(dot));
}

bool HostInDomain(std::string_view host, std::string_view domain) {
  if (SameTextLocale(host, domain)) {
    return true;
  }
  if (host.size() < domain.size()) {
    return false;
  }
  const size_t ending = host.size() - domain.size();
  if (!SameTextLocale(host.substr(ending), domain)) {
    return false;
  }
  // The match must begin at a label boundary. "xbh.test" against "bh.test" gives ending 1, and
  // host[0] is 'x', so it is rejected.
  return (!domain.empty() && domain.front() == '.') || (ending > 0 && host[ending - 1] == '.');
}

// ---- TNkNetscapeCookie -----------------------------------------------------

void TNkNetscapeCookie::ParseCookie(const std::string& text) {
  // A repeated text returns early, so fields changed through setters since the last parse keep
  // their values.
  if (text == cookie_text_) {
    return;
  }
  cookie_text_ = text;

  TStringList attributes;
  std::string rest = text;
  while (SearchText(";", rest) > 0) {
    attributes.Add(NkSys::TrimBoth(CutToken(rest, ";")));
    if (SearchText(";", rest) == 0 && !rest.empty()) {
      attributes.Add(NkSys::TrimBoth(rest));
    }
  }
  // A text without ";" produces no entries, so the list is filled from the whole text instead.
  if (attributes.IsEmpty()) {
    attributes.SetText(text);
  }

  std::string pair;
  if (!attributes.IsEmpty()) {
    pair = attributes[0];
    attributes.Delete(0);
  }
  // A first entry without "=" leaves both name and value empty; "secure" alone is one example.
  const size_t equals = pair.find('=');
  name_ = equals == std::string::npos ? std::string() : pair.substr(0, equals);
  value_ = equals == std::string::npos ? std::string() : pair.substr(equals + 1);

  for (int i = 0; i < attributes.Count(); ++i) {
    const std::string& entry = attributes[i];
    const size_t separator = entry.find('=');
    if (separator == std::string::npos) {
      // Only the names are upper-cased and the values keep their case, so "Path=/Docs" becomes
      // "PATH=/Docs".
      attributes.Put(i, AsciiUpper(entry));
    } else {
      attributes.Put(i, AsciiUpper(entry.substr(0, separator)) + entry.substr(separator));
    }
  }
  LoadAttributes(attributes);
}

void TNkNetscapeCookie::TakeOverFrom(const TNkNetscapeCookie& source) {
  // The fields are copied rather than read back from the source's
  // HeaderText: that text leaves out the expiry of an RFC 2109 cookie and
  // the name of a cookie without a value, so a cookie received again (or a
  // deletion with an empty value and a past date) would lose its expiry or
  // be renamed.
  if (dynamic_cast<const TNkCookieRFC2109*>(&source) != nullptr) {
    Assign(source);
  }
}

void TNkNetscapeCookie::Assign(const TPersistent& source) {
  const auto* cookie = dynamic_cast<const TNkNetscapeCookie*>(&source);
  if (cookie == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  CopyBaseFields(*cookie);
}

// kind_ is copied too, so the copy writes the same text form as its source.
void TNkNetscapeCookie::CopyBaseFields(const TNkNetscapeCookie& source) {
  cookie_text_ = source.cookie_text_;
  domain_ = source.domain_;
  expires_ = source.expires_;
  name_ = source.name_;
  path_ = source.path_;
  secure_ = source.secure_;
  value_ = source.value_;
  kind_ = source.kind_;
}

void TNkNetscapeCookie::AppendAttribute(std::string& text, std::string_view name,
                                        std::string_view value) {
  if (!text.empty()) {
    text += "; ";
  }
  text.append(name).append("=").append(value);
}

void TNkNetscapeCookie::AppendFlag(std::string& text, std::string_view name) {
  if (!text.empty()) {
    text += "; ";
  }
  text.append(name);
}

std::string TNkNetscapeCookie::HeaderText() {
  std::string text;
  if (!value_.empty()) {
    AppendAttribute(text, name_, value_);
  }
  if (!path_.empty()) {
    AppendAttribute(text, "path", path_);
  }
  if (kind_ == ckNetscape && !expires_.empty()) {
    AppendAttribute(text, "expires", expires_);
  }
  if (!domain_.empty()) {
    AppendAttribute(text, "domain", domain_);
  }
  if (secure_) {
    AppendFlag(text, "secure");
  }
  return text;
}

void TNkNetscapeCookie::LoadAttributes(const TStringList& attributes) {
  std::string path = attributes.Values("PATH");
  if (path.empty()) {
    path = "/";
  } else {
    // One surrounding pair of quotes is removed. A lone '"' leaves an empty path rather than "/",
    // and the emptiness test below keeps pop_back off an empty string.
    if (path.front() == '"') {
      path.erase(0, 1);
    }
    if (!path.empty() && path.back() == '"') {
      path.pop_back();
    }
  }
  path_ = std::move(path);
  // SetExpires is virtual, so the RFC 2109 classes already derive MaxAge here, before their own
  // LoadAttributes goes on.
  SetExpires(attributes.Values("EXPIRES"));
  domain_ = attributes.Values("DOMAIN");
  // The whole entry must be "SECURE", so "SECURE=1" does not set the flag.
  secure_ = attributes.IndexOf("SECURE") >= 0;
}

bool TNkNetscapeCookie::AcceptableFor(const std::string& host) const {
  if (LooksLikeIPv4(host)) {
    // An address must equal the domain text exactly, with no suffix matching.
    return domain_ == host;
  }
  if (IsHostName(host)) {
    return HostInDomain(host, domain_);
  }
  // This case covers a host that begins with "."; DomainOf(".a.test") is ".a.test" itself.
  return SameTextLocale(domain_, DomainOf(host));
}

// ---- TNkCookieRFC2109 ------------------------------------------------------

TNkCookieRFC2109::TNkCookieRFC2109(TCollection* collection) : TNkNetscapeCookie(collection) {
  SetKind(ckRFC2109);
}

void TNkCookieRFC2109::SetExpires(const std::string& value) {
  if (!value.empty()) {
    try {
      // The difference is in days. Scaling it to seconds and truncating toward zero drops the
      // partial second.
      const double seconds =
          std::trunc((LocalTimeFromHttpDate(value) - NkSys::Now()) * kSecondsPerDay);
      // Any calendar date is within a few hundred billion seconds of now.
      if (std::fabs(seconds) < 1e15) {
        max_age_ = static_cast<int64_t>(seconds);
      }
    } catch (const std::exception&) {
      // MaxAge stays as it was.
    }
  }
  // The text is stored even when no MaxAge could be derived from it.
  TNkNetscapeCookie::SetExpires(value);
}

std::string TNkCookieRFC2109::HeaderText() {
  std::string text = TNkNetscapeCookie::HeaderText();
  // Once an expiry text exists, neither that text nor max-age is written here. Max-age therefore
  // goes out only for a MaxAge without an expiry, such as one set through SetMaxAge or one beyond
  // the calendar.
  if (max_age_ >= 0 && Expires().empty()) {
    AppendAttribute(text, "max-age", NkSys::IntText(max_age_));
  }
  if (!comment_.empty()) {
    AppendAttribute(text, "comment", comment_);
  }
  if (!version_.empty()) {
    AppendAttribute(text, "version", version_);
  }
  return text;
}

void TNkCookieRFC2109::LoadAttributes(const TStringList& attributes) {
  TNkNetscapeCookie::LoadAttributes(attributes);
  // This replaces any MaxAge that SetExpires derived during the base call, so only the MAX-AGE
  // attribute counts.
  max_age_ = NkSys::ParseInt64Def(attributes.Values("MAX-AGE"), -1);
  version_ = attributes.Values("VERSION");
  comment_ = attributes.Values("COMMENT");
  if (Expires().empty()) {
    SetKind(ckNetscape);
    if (max_age_ >= 0) {
      std::string expiry;
      try {
        expiry = HttpDateText(UtcNowPlus(max_age_));
      } catch (const EConvertError&) {
        // A Max-Age beyond the calendar: the cookie keeps no expiry.
      }
      if (!expiry.empty()) {
        // This goes through the RFC 2109 SetExpires, so MaxAge is derived again from the date just
        // built.
        SetExpires(expiry);
      }
    }
  }
}

void TNkCookieRFC2109::Assign(const TPersistent& source) {
  // The base copies the shared fields. The fields of this class change only when the source is of
  // this class too.
  TNkNetscapeCookie::Assign(source);
  if (const auto* cookie = dynamic_cast<const TNkCookieRFC2109*>(&source)) {
    max_age_ = cookie->max_age_;
    version_ = cookie->version_;
    comment_ = cookie->comment_;
  }
}

// ---- TNkCookieRFC2965 ------------------------------------------------------

TNkCookieRFC2965::TNkCookieRFC2965(TCollection* collection) : TNkCookieRFC2109(collection) {
  SetKind(ckRFC2965);
}

int32_t TNkCookieRFC2965::Port(int index) const {
  // The upper bound is PortCount()-1, so an empty list rejects every index.
  ENkException::ThrowIfOutOfRange(index, 0, PortCount() - 1, NkText::kIndexOutOfRange);
  return port_list_[static_cast<size_t>(index)];
}

void TNkCookieRFC2965::SetPort(int index, int32_t port) {
  // The upper bound PortCount() lets SetPort append one past the end.
  ENkException::ThrowIfOutOfRange(index, 0, PortCount(), NkText::kIndexOutOfRange);
  if (index == PortCount()) {
    port_list_.push_back(port);
  } else {
    port_list_[static_cast<size_t>(index)] = port;
  }
}

void TNkCookieRFC2965::LoadAttributes(const TStringList& attributes) {
  TNkCookieRFC2109::LoadAttributes(attributes);
  comment_url_ = attributes.Values("CommentURL");
  discard_ = attributes.IndexOf("DISCARD") >= 0;

  const std::string ports = attributes.Values("Port");
  if (ports.empty()) {
    port_list_.assign(1, 80);
  } else if (ports.size() >= 2 && ports.front() == '"' && ports.back() == '"') {
    std::string items = ports.substr(1, ports.size() - 2);
    if (items.empty()) {
      port_list_.assign(1, 80);
    } else {
      // "\"80,8080\"" calls SetPort(0, 80) and then SetPort(1, 8080). Entries are overwritten from
      // 0, so a longer list from an earlier parse keeps its tail.
      for (int i = 0; !items.empty(); ++i) {
        SetPort(i, NkSys::ParseInt(CutToken(items, ",")));
      }
    }
  }
}

void TNkCookieRFC2965::Assign(const TPersistent& source) {
  TNkCookieRFC2109::Assign(source);
  if (const auto* cookie = dynamic_cast<const TNkCookieRFC2965*>(&source)) {
    comment_url_ = cookie->comment_url_;
    discard_ = cookie->discard_;
    port_list_ = cookie->port_list_;
  }
}

// ---- TNkServerCookie -------------------------------------------------------

TNkServerCookie::TNkServerCookie(TCollection* collection) : TNkCookieRFC2109(collection) {
  // This replaces the RFC 2109 kind set by the base constructor, so the expiry is written as
  // "expires".
  SetKind(ckNetscape);
}

std::string TNkServerCookie::HeaderText() {
  if (MaxAge() >= 0) {
    // The expiry is rebuilt on every call, so each HeaderText moves it to now + MaxAge.
    const TDateTime expiry = UtcNowPlus(MaxAge());
    int year, month, day, hour, minute, second, millisecond;
    NkSys::DecodeDate(expiry, year, month, day);
    NkSys::DecodeTime(expiry, hour, minute, second, millisecond);
    // %.2d pads to two digits, so 9 becomes "09"; the day and year are not padded.
    const std::string time = FormatEnglish("%.2d:%.2d:%.2d", {hour, minute, second});
    // Stored as it is: deriving MaxAge back from a date without its
    // milliseconds would shorten it by a second on every call.
    TNkNetscapeCookie::SetExpires(FormatEnglish(
        "%s, %d-%s-%d %s GMT", {NkSys::ShortDayName(NkSys::DayOfWeek(expiry)), day,
                                NkSys::ShortMonthName(month), year, time}));
  }
  // Expires is now non-empty, so the RFC 2109 part adds no max-age.
  return TNkCookieRFC2109::HeaderText();
}

// ---- TNkCookieList ---------------------------------------------------------

TNkCookieRFC2109* TNkCookieList::CookieAt(int index) const {
  // The static_cast relies on this list being a domain's name list, whose objects are cookies.
  return static_cast<TNkCookieRFC2109*>(Objects(index));
}

TNkCookieList* TNkCookieList::ListAt(int index) const {
  return static_cast<TNkCookieList*>(Objects(index));
}

// ---- TNkCookies ------------------------------------------------------------

TNkCookies::TNkCookies(TPersistent* owner)
    : TOwnedCollection(owner, [this](TCollection* collection) -> std::unique_ptr<TCollectionItem> {
        // std::exchange reads the requested kind and resets it to kRFC2109. Any Add() not made
        // through AddItem therefore makes a TNkCookieRFC2109.
        switch (std::exchange(next_kind_, ItemKind::kRFC2109)) {
          case ItemKind::kRFC2965:
            return std::make_unique<TNkCookieRFC2965>(collection);
          case ItemKind::kServer:
            return std::make_unique<TNkServerCookie>(collection);
          case ItemKind::kRFC2109:
            break;
        }
        return std::make_unique<TNkCookieRFC2109>(collection);
      }) {
  // The domain index frees its name lists. The name lists do not own the cookies, which the
  // collection frees.
  domain_index_.SetOwnsObjects(true);
}

TCollectionItem* TNkCookies::AddItem(ItemKind kind) {
  // The kind must be set immediately before Add(), because the item factory reads it there.
  next_kind_ = kind;
  return Add();
}

TNkCookieRFC2109* TNkCookies::CookieAt(int index) const {
  return static_cast<TNkCookieRFC2109*>(Items(index));
}

TNkCookieRFC2109* TNkCookies::NewCookie() {
  return static_cast<TNkCookieRFC2109*>(AddItem(ItemKind::kRFC2109));
}

TNkCookieRFC2965* TNkCookies::NewCookie2965() {
  return static_cast<TNkCookieRFC2965*>(AddItem(ItemKind::kRFC2965));
}

TNkServerCookie* TNkCookies::NewServerCookie() {
  return static_cast<TNkServerCookie*>(AddItem(ItemKind::kServer));
}

TNkCookieRFC2109* TNkCookies::AddFromText(const std::string& text) {
  TNkCookieRFC2109* cookie = NewCookie();
  cookie->ParseCookie(text);
  return cookie;
}

int TNkCookies::FindByName(int start, const std::string& name) const {
  // A negative start searches from 0.
  for (int i = std::max(start, 0); i < Count(); ++i) {
    if (SameTextLocale(CookieAt(i)->Name(), name)) {
      return i;
    }
  }
  return -1;
}

TNkCookieRFC2109* TNkCookies::StoreCookie(TNkCookieRFC2109* cookie) {
  NK_ASSERT(cookie != nullptr && cookie->Collection() == this);
  // The write lock covers both the lookup and the replacement. RemoveCookie below takes it again
  // through ItemChanged.
  TNkCookieIndexLock hold(*this, iaReadWrite);
  int domain = domain_index_.IndexOf(cookie->Domain());
  if (domain < 0) {
    // The unique_ptr frees the new list if AddObject throws, and it is released once the index
    // holds it.
    auto names = std::make_unique<TNkCookieList>();
    domain = domain_index_.AddObject(cookie->Domain(), names.get());
    names.release();
  }
  TNkCookieList* names = domain_index_.ListAt(domain);
  const int entry = names->IndexOf(cookie->Name());
  if (entry < 0) {
    names->AddObject(cookie->Name(), cookie);
    return cookie;
  }
  TNkCookieRFC2109* stored = names->CookieAt(entry);
  // Storing the same cookie twice returns it unchanged. Otherwise the stored cookie copies the
  // newcomer's fields and the newcomer is freed; no index entry names the newcomer, so ItemChanged
  // removes nothing.
  if (stored != cookie) {
    stored->TakeOverFrom(*cookie);
    RemoveCookie(cookie);
  }
  return stored;
}

void TNkCookies::RemoveCookie(TNkCookieRFC2109* cookie) {
  NK_ASSERT(cookie != nullptr && cookie->Collection() == this);
  Delete(cookie->Index());
}

void TNkCookies::ItemChanged(TCollectionItem* item, bool added) {
  TOwnedCollection::ItemChanged(item, added);
  if (added) {
    return;
  }
  // Looked up by the object rather than by domain and name, which the
  // cookie's owner may have changed since it was stored.
  TNkCookieIndexLock hold(*this, iaReadWrite);
  // Only the first entry holding the item is removed, and the domain entry stays even when its
  // list becomes empty.
  for (int domain = 0; domain < domain_index_.Count(); ++domain) {
    TNkCookieList* names = domain_index_.ListAt(domain);
    const int entry = names->IndexOfObject(item);
    if (entry >= 0) {
      names->Delete(entry);
      return;
    }
  }
}

TNkCookieList& TNkCookies::LockIndex(TNkCookieAccess access) {
  if (access == iaRead) {
    index_lock_.BeginRead();
  } else {
    index_lock_.BeginWrite();
  }
  return domain_index_;
}

void TNkCookies::UnlockIndex(TNkCookieAccess access) {
  if (access == iaRead) {
    index_lock_.EndRead();
  } else {
    index_lock_.EndWrite();
  }
}
