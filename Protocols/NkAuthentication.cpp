/*
 * Keeps an authenticator's credentials as header lines of values_ and the server's challenge lines
 * in a list made on first use, and builds the basic scheme on top. TNkBasicAuthentication's
 * EvaluateStep reads its challenge into Values and the realm, then picks the step from
 * current_step_, while AuthorizationValue Base64-encodes user:password. A function-local registry,
 * built on first use with "Basic" already in it, maps scheme names to class references under a
 * mutex.
 */
#include "NkAuthentication.h"

#include <mutex>

#include "NkCoder3to4.h"
#include "NkException.h"
#include "NkGlobal.h"
#include "NkResourceStrings.h"
#include "StringList.h"

namespace {

// A registry entry's object: the scheme class registered under its name.
class TAuthListObject : public TObject {
 public:
  explicit TAuthListObject(TNkAuthenticationClass scheme_class) : scheme_class_(scheme_class) {}
  TNkAuthenticationClass SchemeClass() const { return scheme_class_; }

 private:
  TNkAuthenticationClass scheme_class_;
};

// The process-wide registry: scheme names (letter case ignored) with their
// classes, "Basic" registered from the start.
class TAuthRegistry {
 public:
  TAuthRegistry() {
    // The list deletes its TAuthListObject entries, so each AddObject hands the new object over to
    // it.
    list_.SetOwnsObjects(true);
    list_.AddObject("Basic", new TAuthListObject(NkAuthenticationClass<TNkBasicAuthentication>()));
  }

  void Register(const std::string& name, TNkAuthenticationClass scheme_class) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lookup and insertion happen under one lock, so two threads registering the same name cannot
    // both add it.
    const int index = list_.IndexOf(name);
    if (index >= 0) {
      const auto* entry = static_cast<const TAuthListObject*>(list_.Objects(index));
      // The message names the class already registered, not the one being offered.
      ENkAlreadyRegisteredAuthenticationMethod::Throw(FormatEnglish(
          NkText::kAlreadyRegisteredAuthenticationMethod, {entry->SchemeClass()->name}));
    }
    list_.AddObject(name, new TAuthListObject(scheme_class));
  }

  TNkAuthenticationClass Find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int index = list_.IndexOf(name);
    return index < 0 ? nullptr
                     : static_cast<const TAuthListObject*>(list_.Objects(index))->SchemeClass();
  }

 private:
  mutable std::mutex mutex_;
  TStringList list_;  // guarded by mutex_; owns its TAuthListObject entries
};

TAuthRegistry& Registry() {
  // A function-local static is constructed once even when first reached from several threads, so
  // the Basic entry exists before any lookup.
  static TAuthRegistry registry;
  return registry;
}

}  // namespace

// ---- TNkAuthentication -------------------------------------------------------

TNkAuthentication::TNkAuthentication() {
  // Credentials are kept as stored: folding would change long ones.
  values_.SetFoldLongLines(false);
}

TNkAuthentication::~TNkAuthentication() = default;

std::string TNkAuthentication::StoredValue(const std::string& name) const {
  const int index = values_.IndexOfHeader(name);
  if (index < 0) {
    return {};
  }
  const std::string& line = values_[index];
  // The value starts after the colon and the one blank of the separator.
  size_t start = values_.NameAt(index).size() + 1;
  // For "Username: bob" the name is 8 characters, so start is 9, the blank after the colon; it is
  // skipped and the value is "bob" from index 10. Only one blank is skipped, so a value that
  // begins with a blank keeps it.
  if (start < line.size() && line[start] == ' ') {
    ++start;
  }
  // A line that ends right after the colon gives an empty value instead of reading past the end.
  return start < line.size() ? line.substr(start) : std::string();
}

std::string TNkAuthentication::Username() const { return StoredValue("username"); }

void TNkAuthentication::SetUsername(const std::string& username) {
  values_.StoreValue("Username", username);
}

std::string TNkAuthentication::Password() const { return StoredValue("password"); }

void TNkAuthentication::SetPassword(const std::string& password) {
  values_.StoreValue("Password", password);
}

void TNkAuthentication::SetChallenges(const TStringList& lines) {
  if (!challenges_) {
    challenges_ = std::make_unique<TNkHeaderList>();
  }
  // The list is made once and then emptied, so each call replaces the earlier challenges rather
  // than adding to them.
  challenges_->Clear();
  for (int i = 0; i < lines.Count(); ++i) {
    challenges_->Add(lines[i]);
  }
}

std::string TNkAuthentication::ChallengeFor(const std::string& scheme) const {
  if (!challenges_) {
    return {};
  }
  for (int i = 0; i < challenges_->Count(); ++i) {
    const std::string& line = (*challenges_)[i];
    // A prefix test: the first line starting with the scheme text wins, so the order of the lines
    // decides among several.
    if (line.compare(0, scheme.size(), scheme) == 0) {
      return line;
    }
  }
  return {};
}

// ---- TNkBasicAuthentication ----------------------------------------------------

std::string TNkBasicAuthentication::AuthorizationValue() {
  TNkEncoderMIME encoder;
  return "Basic " + encoder.EncodeText(Username() + ":" + Password());
}

TNkAuthStep TNkBasicAuthentication::EvaluateStep() {
  std::string rest = ChallengeFor("Basic");
  // Takes the scheme word off rest; the loop then takes one parameter per ", " and stores
  // realm="x" as the line realm: "x", using the list's own separator.
  CutToken(rest, " ");
  while (!rest.empty()) {
    const std::string parameter = CutToken(rest, ", ");
    Values().Add(NkSys::ReplaceFirst(parameter, "=", Values().ValueSeparator()));
  }
  const std::string realm = Values().HeaderValue("realm");
  // Drops the first and last characters, the quotes: "x" in quotes gives x, and a realm shorter
  // than two characters gives an empty realm.
  realm_ = realm.size() >= 2 ? realm.substr(1, realm.size() - 2) : std::string();

  switch (current_step_) {
    case 0:
      // On the first step a missing user name means the application must supply credentials; with
      // one, the request can go out.
      return Username().empty() ? asAskProgram : asSendRequest;
    case 1:
      return asFail;
    default:
      return asSendRequest;
  }
}

// ---- Registry --------------------------------------------------------------------

void RegisterAuthenticationScheme(const std::string& name, TNkAuthenticationClass scheme_class) {
  NK_ASSERT(scheme_class != nullptr);
  // The null check comes first so the registry never stores an entry with no class.
  Registry().Register(name, scheme_class);
}

TNkAuthenticationClass FindAuthenticationScheme(const std::string& name) {
  return Registry().Find(name);
}
