/*
 * Tests TNkBasicAuthentication and the scheme registry. Credentials live as "Name: value" lines in
 * Values(), from which Username and Password read back and to which evaluating a challenge appends
 * its parameters. AuthorizationValue gives "Basic " plus the base64 of user:password, and NextStep
 * picks an action from CurrentStep and whether a user name is set. The registry maps scheme names,
 * compared regardless of case, to a class record with a name and a factory, and refuses a second
 * registration of a name.
 */
#include "NkAuthentication.h"

#include <gtest/gtest.h>

#include <string>

#include "NkCoder3to4.h"
#include "NkException.h"
#include "NkTestSupport.h"

namespace {

// A basic scheme whose step count the test can set.
class TSteppedBasic : public TNkBasicAuthentication {
 public:
  // Lets a test put the scheme at any step without a real exchange.
  void SetStep(int step) { current_step_ = step; }
};

// The same MIME encoder serves as reference, so long expected values need not be written out.
std::string Base64(const std::string& text) { return TNkEncoderMIME().EncodeText(text); }

TEST(NkAuthenticationTest, BasicValueIsBase64OfUserColonPassword) {
  TNkBasicAuthentication basic;
  basic.SetUsername("Aladdin");
  basic.SetPassword("open sesame");
  // The well-known example pair from the Basic scheme's specification.
  EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", basic.AuthorizationValue());
  EXPECT_EQ(0, basic.CurrentStep());

  // 150 + 1 + 150 = 301 bytes give 4 * 101 = 404 base64 characters, which must still form one
  // header line.
  const std::string user(150, 'u');
  const std::string password(150, 'p');
  basic.SetUsername(user);
  basic.SetPassword(password);
  const std::string value = basic.AuthorizationValue();
  EXPECT_EQ("Basic " + Base64(user + ":" + password), value);
  EXPECT_EQ(std::string::npos, value.find_first_of("\r\n")) << "one line";
}

TEST(NkAuthenticationTest, CredentialsAreValuesLines) {
  TNkBasicAuthentication basic;
  basic.SetUsername("first");
  // Setting the user again replaces its line, so only two lines result.
  basic.SetUsername("second");
  basic.SetPassword("secret");
  ASSERT_EQ(2, basic.Values().Count());
  EXPECT_EQ("Username: second", basic.Values()[0]);
  EXPECT_EQ("Password: secret", basic.Values()[1]);
  EXPECT_EQ("second", basic.Username());
  // An empty password removes its line, and Password then reads back empty.
  basic.SetPassword("");
  EXPECT_EQ(1, basic.Values().Count()) << "an empty password removes its line";
  EXPECT_EQ("", basic.Password());
}

// Credentials are sent as set: a long password with commas and runs of
// blanks, or one with blanks at its ends, must not be folded or trimmed.
TEST(NkAuthenticationTest, CredentialsReadBackExactly) {
  const std::string kinds[] = {
      "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p",
      "two  blanks\tand a tab in a phrase that is long enough to pass the fold width",
      " leading and trailing ",
      "colon:inside",
  };
  for (const std::string& password : kinds) {
    SCOPED_TRACE(password);
    TNkBasicAuthentication basic;
    basic.SetUsername(" user ");
    basic.SetPassword(password);
    EXPECT_EQ(password, basic.Password());
    EXPECT_EQ(" user ", basic.Username());
    // User and password are joined by one colon with blanks, tabs, commas and inner colons kept as
    // given.
    EXPECT_EQ("Basic " + Base64(" user :" + password), basic.AuthorizationValue());
  }
}

TEST(NkAuthenticationTest, BasicStepsFollowCurrentStepAndUserName) {
  // At step 0 the answer depends on the user name; steps 1 and 2 give one answer each, user or
  // not.
  const struct {
    int step;
    const char* user;
    TNkAuthStep expected;
  } cases[] = {
      {0, "user", asSendRequest},
      {0, "", asAskProgram},
      {1, "user", asFail},
      {1, "", asFail},
      {2, "user", asSendRequest},
      {2, "", asSendRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " user '" << c.user << "'");
    TSteppedBasic basic;
    basic.SetUsername(c.user);
    basic.SetStep(c.step);
    EXPECT_EQ(c.expected, basic.NextStep());
    EXPECT_EQ(c.step, basic.CurrentStep()) << "the basic scheme never advances itself";
  }
  TSteppedBasic basic;
  basic.SetStep(1);
  // Reset returns the step to 0.
  basic.Reset();
  EXPECT_EQ(0, basic.CurrentStep());
  EXPECT_EQ(1, basic.StepCount());
  EXPECT_FALSE(basic.NeedsKeepAlive());
}

TEST(NkAuthenticationTest, EvaluatingAChallengeTakesItsParameters) {
  TNkHeaderList challenges;
  // The Digest line comes first to show that only the line starting with the scheme's own name is
  // evaluated.
  challenges.Add("Digest realm=\"other\", nonce=\"1\"");
  challenges.Add("Basic realm=\"Our Site\", charset=\"UTF-8\"");
  TNkBasicAuthentication basic;
  basic.SetUsername("user");
  basic.SetChallenges(challenges);

  EXPECT_EQ(asSendRequest, basic.NextStep());
  EXPECT_EQ("Our Site", basic.Realm());
  // The Username line is at index 0, followed by one line per challenge parameter with its quotes
  // kept; Realm returns the value without them.
  ASSERT_EQ(3, basic.Values().Count());
  EXPECT_EQ("realm: \"Our Site\"", basic.Values()[1]);
  EXPECT_EQ("charset: \"UTF-8\"", basic.Values()[2]);

  // Each evaluation appends again; the first value is the one read.
  challenges.Clear();
  challenges.Add("Basic realm=\"Second\"");
  basic.SetChallenges(challenges);
  // The second evaluation adds one realm line: 3 + 1 = 4.
  basic.NextStep();
  EXPECT_EQ(4, basic.Values().Count());
  EXPECT_EQ("Our Site", basic.Realm());
}

TEST(NkAuthenticationTest, RealmEdgeCases) {
  const struct {
    const char* challenge;
    const char* realm;
  } cases[] = {
      {"Basic realm=\"r\"", "r"},
      {"Basic realm=r2", ""},  // the first and last characters are taken for quotes
      {"Basic realm=\"\"", ""},
      {"Basic", ""},
      {"Basic charset=x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge);
    TNkHeaderList challenges;
    challenges.Add(c.challenge);
    TNkBasicAuthentication basic;
    basic.SetChallenges(challenges);
    basic.NextStep();
    EXPECT_EQ(c.realm, basic.Realm());
  }
}

TEST(NkAuthenticationTest, ChallengeForMatchesTheLineStartExactly) {
  TNkBasicAuthentication basic;
  EXPECT_EQ(nullptr, basic.Challenges());
  // Challenges() is null until a list is set, and ChallengeFor then returns empty.
  EXPECT_EQ("", basic.ChallengeFor("Basic")) << "no challenges yet";

  TNkHeaderList challenges;
  challenges.Add("basic realm=\"lower\"");
  challenges.Add("Negotiate");
  challenges.Add("Basic realm=\"first\"");
  challenges.Add("Basic realm=\"second\"");
  basic.SetChallenges(challenges);
  ASSERT_NE(nullptr, basic.Challenges());
  EXPECT_EQ(4, basic.Challenges()->Count());
  // The start is matched case-sensitively and the first matching line wins, so "Basic" skips the
  // lower-case line and the "second" one.
  EXPECT_EQ("Basic realm=\"first\"", basic.ChallengeFor("Basic"));
  EXPECT_EQ("basic realm=\"lower\"", basic.ChallengeFor("basic"));
  EXPECT_EQ("", basic.ChallengeFor("Digest"));

  challenges.Clear();
  basic.SetChallenges(challenges);
  EXPECT_EQ(0, basic.Challenges()->Count()) << "setting replaces the lines";
}

// A scheme of the test's own, registered once for the whole program.
class TTestScheme : public TNkBasicAuthentication {};

TEST(NkAuthenticationRegistryTest, BasicIsRegisteredAndFoundInAnyCase) {
  // Under a Turkish locale, locale-aware case mapping turns 'I' and 'i' into other letters, so
  // "BASIC" and "basic" match only if the lookup folds case independently of the locale.
  nktest::ScopedLocale turkish(nktest::kTurkishLocale);
  for (const char* name : {"Basic", "BASIC", "basic", "bAsIc"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NkAuthenticationClass<TNkBasicAuthentication>(), FindAuthenticationScheme(name));
  }
  // Names match whole: an empty name or one with a trailing blank finds nothing.
  for (const char* name : {"Digest", "NTLM", "", "Basic "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nullptr, FindAuthenticationScheme(name));
  }
  const TNkAuthenticationClass basic = FindAuthenticationScheme("Basic");
  EXPECT_EQ("TNkBasicAuthentication", basic->name);
  // create makes a new object of the registered class, owned by the caller through the unique_ptr.
  const std::unique_ptr<TNkAuthentication> made = basic->create();
  EXPECT_NE(nullptr, dynamic_cast<TNkBasicAuthentication*>(made.get()));
}

TEST(NkAuthenticationRegistryTest, ANameRegistersOnce) {
  // This registration stays for the whole process, so running the test twice in one run would hit
  // the duplicate check here.
  RegisterAuthenticationScheme("X-Test-Scheme", NkAuthenticationClass<TTestScheme>());
  EXPECT_EQ(NkAuthenticationClass<TTestScheme>(), FindAuthenticationScheme("x-test-scheme"));

  const struct {
    const char* name;
    const char* registered_class;
  } cases[] = {
      {"Basic", "TNkBasicAuthentication"},
      {"BASIC", "TNkBasicAuthentication"},
      {"X-TEST-SCHEME", "TTestScheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // A duplicate name in any case raises, naming the class already registered, and leaves that
      // entry in place, as the check after the loop shows.
      RegisterAuthenticationScheme(c.name, NkAuthenticationClass<TTestScheme>());
      ADD_FAILURE() << "no exception";
    } catch (const ENkAlreadyRegisteredAuthenticationMethod& e) {
      EXPECT_EQ(std::string("This authentication method is already registered with class name ") +
                    c.registered_class + ".",
                e.Message());
    }
  }
  EXPECT_EQ(NkAuthenticationClass<TNkBasicAuthentication>(), FindAuthenticationScheme("Basic"));
}

}  // namespace
