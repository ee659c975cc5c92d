// HTTP cookies: the records a server hands out in "Set-Cookie" and
// "Set-cookie2" headers and a client returns in "Cookie", their text forms,
// and TNkCookies, the collection that owns them with an index by domain and
// name. The HTTP client keeps one collection per cookie manager; the HTTP
// server uses TNkServerCookies for the cookies of a request and of a
// response. The index is guarded by a multi-reader, single-writer lock; the
// collection's items are not, so a collection is changed by one thread at
// a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Collection.h"
#include "StringList.h"
#include "SyncObjs.h"

// Decides a cookie's text form: "expires" is written for ckNetscape only.
enum TNkCookieKind : uint8_t { ckNetscape, ckRFC2109, ckRFC2965 };

// Host tests of cookie acceptance, on host texts.
// True when the trimmed text has four "."-separated parts (only the first
// four are looked at) that each read as an integer 0-255.
bool LooksLikeIPv4(std::string_view host);
// False for a text that contains "." and begins with "."; otherwise true
// unless it LooksLikeIPv4.
bool IsHostName(std::string_view host);
// The host from its first "." on, the "." included; the whole host without one.
std::string DomainOf(std::string_view host);
// True when `host` equals `domain` or ends with it where `domain` begins
// with "." or `host` has a "." in front of it (ASCII case ignored): a.bh.test
// lies in ".bh.test" and "bh.test", not in "h.test".
bool HostInDomain(std::string_view host, std::string_view domain);

// A cookie as Netscape defined it. An item of a TNkCookies collection,
// which creates and owns it.
class TNkNetscapeCookie : public TCollectionItem {
 public:
  explicit TNkNetscapeCookie(TCollection* collection) : TCollectionItem(collection) {}

  // Reads a "Set-Cookie" value ("name=value; Path=/; secure", ...) into the
  // fields. The same text as the last one parsed changes nothing. An
  // attribute that is absent empties its field (the path becomes "/").
  // Raises what LoadAttributes raises.
  void ParseCookie(const std::string& text);
  // Makes this cookie a copy of `source` (fields and Kind) when `source` is
  // of the RFC 2109 family; otherwise does nothing. Used when a cookie is
  // received again and replaces the stored one in place.
  void TakeOverFrom(const TNkNetscapeCookie& source);

  // The full text form, as in a "Set-Cookie" value: name=value, then path,
  // expires (ckNetscape only), domain and secure, each only when set,
  // joined by "; ". A cookie with an empty value carries no name.
  virtual std::string HeaderText();
  // The form the server writes: HeaderText.
  virtual std::string ServerHeaderText() { return HeaderText(); }
  // Name=Value, as sent in a "Cookie" header.
  virtual std::string RequestPair() const { return name_ + "=" + value_; }
  // Fills the attribute fields from a parsed attribute list whose names are
  // upper-case ("PATH=/x", "SECURE"); look-ups ignore ASCII case.
  virtual void LoadAttributes(const TStringList& attributes);
  // May a cookie with this Domain be taken from `host`? An IPv4 host only
  // for its own address; a host name for the domain itself or a domain it
  // lies in (".bh.test" and "bh.test" from a.bh.test, not "h.test"); a host
  // text beginning with "." for DomainOf(host). Domains compare ignoring
  // ASCII case.
  virtual bool AcceptableFor(const std::string& host) const;

  // Copies every field of another cookie of this family; EConvertError
  // from other classes.
  void Assign(const TPersistent& source) override;

  // The text last parsed.
  const std::string& CookieText() const { return cookie_text_; }
  // Domain attribute, or the host the cookie came from.
  const std::string& Domain() const { return domain_; }
  void SetDomain(std::string value) { domain_ = std::move(value); }
  // Expiry date as text, as received or as built.
  const std::string& Expires() const { return expires_; }
  // Stores the expiry text (the RFC 2109 kinds also derive MaxAge from it).
  virtual void SetExpires(const std::string& value) { expires_ = value; }
  const std::string& Name() const { return name_; }
  void SetName(std::string value) { name_ = std::move(value); }
  // "/" when the cookie had no path attribute.
  const std::string& Path() const { return path_; }
  void SetPath(std::string value) { path_ = std::move(value); }
  bool Secure() const { return secure_; }
  void SetSecure(bool value) { secure_ = value; }
  const std::string& Value() const { return value_; }
  void SetValue(std::string value) { value_ = std::move(value); }
  TNkCookieKind Kind() const { return kind_; }
  void SetKind(TNkCookieKind value) { kind_ = value; }

 protected:
  // Appends "name=value" (or the bare name when `value` is absent) to `text`
  // with "; " between entries.
  static void AppendAttribute(std::string& text, std::string_view name, std::string_view value);
  static void AppendFlag(std::string& text, std::string_view name);
  // The fields of this class (no kind-specific ones) from `source`.
  void CopyBaseFields(const TNkNetscapeCookie& source);

 private:
  std::string cookie_text_;
  std::string domain_;
  std::string expires_;
  std::string name_;
  std::string path_;
  bool secure_ = false;
  std::string value_;
  TNkCookieKind kind_ = ckNetscape;
};

// A cookie of RFC 2109: adds Max-Age, Version and Comment. The item class
// of TNkCookies.
class TNkCookieRFC2109 : public TNkNetscapeCookie {
 public:
  explicit TNkCookieRFC2109(TCollection* collection);

  // HeaderText of the base, then max-age (when MaxAge >= 0 and Expires is
  // empty), comment and version, each only when set.
  std::string HeaderText() override;
  // After the base attributes: MAX-AGE (-1 when absent or not a number),
  // VERSION, COMMENT. Without an expiry text the cookie becomes ckNetscape
  // and, with a MaxAge, gets the expiry date now + MaxAge (UTC); a MaxAge
  // too large for the calendar leaves it without expiry.
  void LoadAttributes(const TStringList& attributes) override;
  // A non-empty text also sets MaxAge to the whole seconds from now until
  // that date (negative when past; an unreadable date counts as long past).
  // Should the date computation fail, MaxAge stays as it was.
  void SetExpires(const std::string& value) override;
  void Assign(const TPersistent& source) override;

  // Seconds the cookie lives; -1 for none.
  int64_t MaxAge() const { return max_age_; }
  void SetMaxAge(int64_t value) { max_age_ = value; }
  const std::string& Version() const { return version_; }
  void SetVersion(std::string value) { version_ = std::move(value); }
  const std::string& Comment() const { return comment_; }
  void SetComment(std::string value) { comment_ = std::move(value); }

 private:
  int64_t max_age_ = -1;
  std::string version_;
  std::string comment_;
};

// A cookie of RFC 2965 ("Set-cookie2"): adds CommentURL, Discard and the
// port list. Its text form is that of RFC 2109 (none of these are written).
class TNkCookieRFC2965 : public TNkCookieRFC2109 {
 public:
  explicit TNkCookieRFC2965(TCollection* collection);

  // After the RFC 2109 attributes: COMMENTURL, DISCARD, and PORT: absent or
  // empty gives the list [80]; a quoted comma list (empty: [80]) sets entry
  // i to item i (EConvertError for an item that is not a number); a value
  // without quotes leaves the list alone.
  void LoadAttributes(const TStringList& attributes) override;
  void Assign(const TPersistent& source) override;

  const std::string& CommentURL() const { return comment_url_; }
  void SetCommentURL(std::string value) { comment_url_ = std::move(value); }
  bool Discard() const { return discard_; }
  void SetDiscard(bool value) { discard_ = value; }
  int PortCount() const { return static_cast<int>(port_list_.size()); }
  const std::vector<int32_t>& PortList() const { return port_list_; }
  // ENkException "Index out of range." outside 0..PortCount()-1.
  int32_t Port(int index) const;
  // Replaces entry `index`, or appends at index PortCount(); ENkException
  // "Index out of range." below 0 or beyond PortCount().
  void SetPort(int index, int32_t port);

 private:
  std::string comment_url_;
  bool discard_ = false;
  std::vector<int32_t> port_list_;
};

// The kind of cookie the HTTP server writes: of kind ckNetscape, so its
// expiry goes out as "expires" and never as "max-age".
class TNkServerCookie : public TNkCookieRFC2109 {
 public:
  explicit TNkServerCookie(TCollection* collection);

  // With a MaxAge >= 0, first sets Expires to now (UTC) + MaxAge in the form
  // "Sun, 5-Jan-2025 13:05:09 GMT"; then the RFC 2109 HeaderText.
  std::string HeaderText() override;
};

// A text list whose entries carry objects: the domain index maps each
// domain to the TNkCookieList of its cookies (owned), and each of those
// maps cookie names to cookies (not owned: the collection owns them).
// Entries are found ignoring ASCII case.
class TNkCookieList : public TStringList {
 public:
  TNkCookieList() = default;
  // The cookie of entry `index` (in a domain's list).
  TNkCookieRFC2109* CookieAt(int index) const;
  // The name list of entry `index` (in the domain index).
  TNkCookieList* ListAt(int index) const;
};

// How LockIndex takes the index lock.
enum TNkCookieAccess { iaRead, iaReadWrite };

// The cookies of a manager, a request or a response, with DomainIndex.
// Items are TNkCookieRFC2109 or descendants. Not copyable.
class TNkCookies : public TOwnedCollection {
 public:
  // `owner` may be null (the server's request and response cookies).
  explicit TNkCookies(TPersistent* owner);

  // The cookie at `index`; EListError outside 0..Count()-1.
  TNkCookieRFC2109* CookieAt(int index) const;
  // New cookies, appended to the collection (not yet in the index).
  TNkCookieRFC2109* NewCookie();
  TNkCookieRFC2965* NewCookie2965();
  TNkServerCookie* NewServerCookie();
  // NewCookie, then ParseCookie(text) on it.
  TNkCookieRFC2109* AddFromText(const std::string& text);
  // Index of the first cookie at or after `start` whose name equals `name`
  // ignoring ASCII case; -1 when none.
  int FindByName(int start, const std::string& name) const;
  // Enters `cookie` (an item of this collection) into DomainIndex under the
  // exclusive lock. When its domain already has a cookie of that name, the
  // stored cookie takes `cookie` over and `cookie` is freed; the stored
  // one is returned. Otherwise `cookie` is entered and returned.
  TNkCookieRFC2109* StoreCookie(TNkCookieRFC2109* cookie);
  // Frees `cookie` (an item of this collection), dropping its index entry.
  void RemoveCookie(TNkCookieRFC2109* cookie);

  // Takes the index lock (iaRead shared, iaReadWrite exclusive; the writer
  // may re-enter) and gives the index. Every LockIndex needs its
  // UnlockIndex with the same access on the same thread.
  TNkCookieList& LockIndex(TNkCookieAccess access);
  void UnlockIndex(TNkCookieAccess access);

 protected:
  // A removed cookie leaves DomainIndex.
  void ItemChanged(TCollectionItem* item, bool added) override;

 private:
  enum class ItemKind { kRFC2109, kRFC2965, kServer };
  TCollectionItem* AddItem(ItemKind kind);

  ItemKind next_kind_ = ItemKind::kRFC2109;  // what the item factory makes next
  TNkCookieList domain_index_;               // guarded by index_lock_; owns its name lists
  TMultiReadExclusiveWriteSynchronizer index_lock_;
};

// Holds a collection's index lock for a scope (LockIndex / UnlockIndex).
class TNkCookieIndexLock {
 public:
  TNkCookieIndexLock(TNkCookies& cookies, TNkCookieAccess access)
      : cookies_(cookies), access_(access), index_(cookies.LockIndex(access)) {}
  TNkCookieIndexLock(const TNkCookieIndexLock&) = delete;
  TNkCookieIndexLock& operator=(const TNkCookieIndexLock&) = delete;
  ~TNkCookieIndexLock() { cookies_.UnlockIndex(access_); }
  TNkCookieList& Index() { return index_; }

 private:
  TNkCookies& cookies_;
  TNkCookieAccess access_;
  TNkCookieList& index_;
};

// The cookies of a server request or response.
class TNkServerCookies : public TNkCookies {
 public:
  using TNkCookies::TNkCookies;
};
