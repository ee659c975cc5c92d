// Authentication schemes: an authenticator produces the value of an
// "Authorization" (or "Proxy-Authorization") header from a user name, a
// password and the server's challenge. TNkBasicAuthentication is the one
// scheme of the library; a process-wide registry maps scheme names to scheme
// classes, and the HTTP client picks from it the scheme a challenge names.
//
// An authenticator is used by one thread at a time and is owned by the
// header record or proxy settings that hold it. The registry is safe to use
// from any thread; "Basic" is in it from the start.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Collection.h"
#include "NkHeaderList.h"
#include "NkURI.h"
#include "Persistent.h"
#include "StringList.h"

// What an authenticator needs next.
enum TNkAuthStep {
  asAskProgram,   // the application must supply credentials
  asSendRequest,  // credentials are ready: send the request
  asFail,         // give up
};

class TNkAuthentication;

// A scheme class: its name and how to make an authenticator of it.
struct TNkAuthenticationClassInfo {
  std::string name;  // the class name, for example "TNkBasicAuthentication"
  std::function<std::unique_ptr<TNkAuthentication>()> create;
};
using TNkAuthenticationClass = const TNkAuthenticationClassInfo*;

// The class reference of scheme class `T` (one per class, so references
// compare equal exactly when they name the same class).
template <class T>
TNkAuthenticationClass NkAuthenticationClass();

// The abstract scheme. Copying: none (TObject).
class TNkAuthentication : public TPersistent {
 public:
  TNkAuthentication();
  ~TNkAuthentication() override;

  // What the scheme needs next, judged from its values and challenges.
  TNkAuthStep NextStep() { return EvaluateStep(); }
  // Steps a full exchange takes (0 for the abstract scheme).
  virtual int StepCount() const { return 0; }
  // Steps taken so far; 0 at creation.
  int CurrentStep() const { return current_step_; }
  // Forgets the state of an exchange (the abstract scheme keeps everything).
  virtual void Reset() {}
  // The header value to send, for example "Basic dXNlcjpwYXNz".
  virtual std::string AuthorizationValue() = 0;
  // Whether the exchange needs the connection kept open between steps.
  virtual bool NeedsKeepAlive() const = 0;

  // The credentials, kept as the "Username" and "Password" lines of Values;
  // setting one replaces the earlier line (an empty text removes it). They
  // read back exactly as set: the lines are never folded and the values
  // are not trimmed.
  std::string Username() const;
  virtual void SetUsername(const std::string& username);
  std::string Password() const;
  virtual void SetPassword(const std::string& password);

  // The user name, the password and the challenge parameters parsed so far,
  // as header lines with the ": " separator.
  TNkHeaderList& Values() { return values_; }
  const TNkHeaderList& Values() const { return values_; }
  // The challenge lines of the answer ("Basic realm=..."), one per line;
  // null until they are first set.
  const TNkHeaderList* Challenges() const { return challenges_.get(); }
  // Replaces the challenge lines by a copy of `lines`.
  void SetChallenges(const TStringList& lines);
  // The first challenge line that begins with `scheme` (exact letter case);
  // empty when there is none or no challenges were set.
  std::string ChallengeFor(const std::string& scheme) const;

 protected:
  // Decides the next step (NextStep).
  virtual TNkAuthStep EvaluateStep() = 0;

  int current_step_ = 0;

 private:
  // The stored value of the line `name` of Values, as set.
  std::string StoredValue(const std::string& name) const;

  TNkHeaderList values_;
  std::unique_ptr<TNkHeaderList> challenges_;
};

// The basic scheme (RFC 7617): one step, "Basic " + Base64 of user:password.
class TNkBasicAuthentication : public TNkAuthentication {
 public:
  TNkBasicAuthentication() = default;

  int StepCount() const override { return 1; }
  bool NeedsKeepAlive() const override { return false; }
  // Sets CurrentStep back to 0.
  void Reset() override { current_step_ = 0; }
  // "Basic " followed by the Base64 text of user name, ":" and password, on
  // one line however long. Leaves CurrentStep alone.
  std::string AuthorizationValue() override;

  // The realm of the last evaluated challenge, without its quotes.
  const std::string& Realm() const { return realm_; }
  void SetRealm(std::string realm) { realm_ = std::move(realm); }

 protected:
  // Appends the parameters of the "Basic" challenge to Values (each
  // name=value as the line "name: value", quotes kept), takes the realm,
  // and answers by CurrentStep: 0 -> asSendRequest with a user name, else
  // asAskProgram; 1 -> asFail; any other -> asSendRequest. Never advances
  // CurrentStep.
  TNkAuthStep EvaluateStep() override;

 private:
  std::string realm_;
};

// One entry of an authentication store: a URL and its parameters, both
// owned, the URL created empty. The library sets up no such store; an
// application that keeps one makes its items with NkItemFactory.
class TNkAuthenticationItem : public TCollectionItem {
 public:
  explicit TNkAuthenticationItem(TCollection* collection) : TCollectionItem(collection) {}

  TNkURI& URI() { return uri_; }
  const TNkURI& URI() const { return uri_; }
  TStringList& Params() { return params_; }
  const TStringList& Params() const { return params_; }

 private:
  TNkURI uri_;
  TStringList params_;
};

// Registers scheme class `scheme_class` under `name`. Raises
// ENkAlreadyRegisteredAuthenticationMethod "This authentication method is
// already registered with class name <class>." (naming the class registered
// first) when `name` is taken, letter case ignored.
void RegisterAuthenticationScheme(const std::string& name, TNkAuthenticationClass scheme_class);
// The class registered under `name` (letter case ignored), or null.
TNkAuthenticationClass FindAuthenticationScheme(const std::string& name);

template <class T>
TNkAuthenticationClass NkAuthenticationClass() {
  static const TNkAuthenticationClassInfo info{
      NkTypeName(typeid(T)), []() -> std::unique_ptr<TNkAuthentication> {
        return std::make_unique<T>();
      }};
  return &info;
}
