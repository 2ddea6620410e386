#include <kx/Corvix.h>
#include <kx/http/HttpHeaders.h>
#include <kx/http/HttpPolicies.h>
#include <kx/http/HttpUrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx::http {
namespace {

// An authenticator with a token; counts live instances so tests see what a URL destroys.
class TokenAuthenticator : public HttpAuthenticatorInterface {
 public:
  explicit TokenAuthenticator(std::string token, bool clonesToNull = false)
      : token_(std::move(token)), clonesToNull_(clonesToNull) {
    ++live;
  }
  ~TokenAuthenticator() override { --live; }

  bool equalTo(const HttpAuthenticatorInterface& other) const override {
    const auto* o = dynamic_cast<const TokenAuthenticator*>(&other);
    return o != nullptr && o->token_ == token_;
  }
  bool getAuthenticationHttpHeaders(const HttpUrl&, HttpHeaders& headers, std::string&) override {
    headers.replaceHeader("Authorization", "Bearer " + token_);
    return true;
  }
  std::unique_ptr<HttpAuthenticatorInterface> cloneAuthenticator() override {
    if (clonesToNull_) return nullptr;
    return std::make_unique<TokenAuthenticator>(token_);
  }
  const std::string& token() const { return token_; }

  static inline int live = 0;

 private:
  std::string token_;
  bool clonesToNull_;
};

std::vector<std::string> Tokens(const HttpUrl& url) {
  std::vector<std::string> tokens;
  for (const auto& a : url.getAuthenticators()) {
    tokens.push_back(static_cast<const TokenAuthenticator&>(*a).token());
  }
  return tokens;
}

HttpUrl WithTokens(const std::string& text, const std::vector<std::string>& tokens) {
  HttpUrl url(text);
  for (const auto& t : tokens) url.addAuthenticator(std::make_unique<TokenAuthenticator>(t));
  return url;
}

struct PortCase {
  const char* name;
  const char* url;
  bool resolves;
  uint16_t port;
  bool valid;
};

constexpr PortCase kPortCases[] = {
    {"HttpsDefault", "https://h/", true, 443, true},  {"HttpDefault", "http://h/", true, 80, true},
    {"ExplicitPortKept", "http://h:8080/", true, 8080, true}, {"HttpsExplicitPort", "https://h:80/", true, 80, true},
    {"OtherScheme", "ftp://h/", false, 0, false},     {"UpperCaseSchemeNotNormalised", "HTTP://h/", false, 0, false},
    {"EmptyUrl", "", false, 0, false},
};

class HttpUrlPortTest : public testing::TestWithParam<PortCase> {};

TEST_P(HttpUrlPortTest, ResolvesDefaultPortOfHttpSchemesOnly) {
  HttpUrl url(GetParam().url);
  EXPECT_EQ(url.resolveDefaultPort(), GetParam().resolves);
  EXPECT_EQ(url.getPort(), GetParam().port);
  EXPECT_EQ(url.isValid(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(HttpUrl, HttpUrlPortTest, testing::ValuesIn(kPortCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MatchCase {
  const char* name;
  std::vector<std::string> left, right;
  bool equal;
};

const MatchCase kMatchCases[] = {
    {"BothEmpty", {}, {}, true},
    {"SwappedOrder", {"a", "b"}, {"b", "a"}, true},
    {"DuplicatesInAnyOrder", {"a", "a", "b"}, {"a", "b", "a"}, true},
    {"DuplicateAgainstDistinct", {"a", "a"}, {"a", "b"}, false},
    {"CountDiffers", {"a"}, {"a", "a"}, false},
    {"OneMissing", {"a"}, {}, false},
    {"DifferentToken", {"a"}, {"b"}, false},
};

class HttpUrlMatchTest : public testing::TestWithParam<MatchCase> {};

TEST_P(HttpUrlMatchTest, AuthenticatorsMatchedOnceEachInAnyOrder) {
  const HttpUrl left = WithTokens("https://h/p", GetParam().left);
  const HttpUrl right = WithTokens("https://h/p", GetParam().right);
  EXPECT_EQ(left == right, GetParam().equal);
  EXPECT_EQ(right == left, GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(HttpUrl, HttpUrlMatchTest, testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpUrlTest, EqualityNeedsAnHttpUrlOnTheOtherSide) {
  EXPECT_FALSE(HttpUrl("https://h/p") == Url("https://h/p"));
  EXPECT_FALSE(HttpUrl("https://h/p") == HttpUrl("https://h/q"));
}

TEST(HttpUrlTest, CopyClonesAuthenticatorsAndSharesPolicies) {
  TokenAuthenticator::live = 0;
  auto policies = std::make_shared<const HttpPolicies>();
  HttpUrl source = WithTokens("https://h/", {"a"});
  source.addAuthenticator(std::make_unique<TokenAuthenticator>("gone", /*clonesToNull=*/true));
  source.setPolicies(policies);
  {
    HttpUrl copy(source);
    EXPECT_EQ(TokenAuthenticator::live, 3);
    EXPECT_EQ(Tokens(copy), std::vector<std::string>{"a"});  // the null clone is skipped
    EXPECT_NE(copy.getAuthenticators().front().get(), source.getAuthenticators().front().get());
    EXPECT_EQ(copy.getPolicies(), source.getPolicies());
  }
  EXPECT_EQ(TokenAuthenticator::live, 2);
}

TEST(HttpUrlTest, AssignmentReplacesAndSelfAssignmentKeeps) {
  TokenAuthenticator::live = 0;
  HttpUrl target = WithTokens("http://old/", {"x", "y"});
  target.setPolicies(std::make_shared<const HttpPolicies>());
  const HttpUrl source = WithTokens("https://new/", {"a"});
  target = source;
  EXPECT_EQ(TokenAuthenticator::live, 2);  // x and y destroyed, one clone of a made
  EXPECT_EQ(target.getHost(), "new");
  EXPECT_EQ(target.getPolicies(), nullptr);
  EXPECT_EQ(Tokens(target), std::vector<std::string>{"a"});
  HttpUrl& alias = target;
  target = alias;
  EXPECT_EQ(Tokens(target), std::vector<std::string>{"a"});
}

TEST(HttpUrlTest, NullAuthenticatorsAreNeverStoredAndSelfAddDoublesOnce) {
  HttpUrl url;
  url.addAuthenticator(nullptr);
  HttpUrl::AuthenticatorList list;
  list.push_back(std::make_unique<TokenAuthenticator>("a"));
  list.push_back(nullptr);
  list.push_back(std::make_unique<TokenAuthenticator>("b"));
  url.addAuthenticators(std::move(list));
  url.addAuthenticatorsFrom(url);
  EXPECT_EQ(Tokens(url), (std::vector<std::string>{"a", "b", "a", "b"}));
  url.setAuthenticator(std::make_unique<TokenAuthenticator>("c"));
  EXPECT_EQ(Tokens(url), std::vector<std::string>{"c"});
  url.setAuthenticator(nullptr);
  EXPECT_TRUE(url.getAuthenticators().empty());
}

TEST(HttpUrlTest, ClearUrlReleasesPoliciesAndAuthenticators) {
  TokenAuthenticator::live = 0;
  auto policies = std::make_shared<const HttpPolicies>();
  std::weak_ptr<const HttpPolicies> watch = policies;
  HttpUrl url = WithTokens("https://h/", {"a"});
  url.setPolicies(std::move(policies));
  url.clearUrl();
  EXPECT_EQ(TokenAuthenticator::live, 0);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(url.isValid());
}

TEST(HttpUrlTest, NullPoliciesDifferFromExplicitDefaultEqualOnes) {
  HttpUrl none("https://h/");
  HttpUrl explicitDefaults("https://h/");
  explicitDefaults.setPolicies(std::make_shared<const HttpPolicies>());
  EXPECT_FALSE(none == explicitDefaults);
  EXPECT_FALSE(explicitDefaults == none);

  auto ipv6 = std::make_shared<HttpPolicies>();
  ipv6->setHostNameResolutionPolicy(HNRP_PreferIpv6);
  HttpUrl otherObject("https://h/");
  otherObject.setPolicies(ipv6);  // a different object, equal but for the ignored resolution policy
  EXPECT_TRUE(explicitDefaults == otherObject);

  auto noVerify = std::make_shared<HttpPolicies>();
  noVerify->setSSLValidatePolicy(SVP_NoVerify);
  otherObject.editPolicies() = noVerify;
  EXPECT_FALSE(explicitDefaults == otherObject);
  otherObject.editPolicies().reset();
  EXPECT_TRUE(none == otherObject);
}

struct DisplayCase {
  const char* name;
  std::function<void(HttpPolicies&)> urlPolicies;  // null: the URL holds no policies
  std::function<void(HttpPolicies&)> defaults;
  const char* expected;
};

void StaticProxy(HttpPolicies& p, const char* text) {
  const HttpUrl proxy(text);
  ASSERT_TRUE(p.setHttpProxyPolicy(PP_StaticProxy, &proxy));
}

void NoVerify(HttpPolicies& p) { p.setSSLValidatePolicy(SVP_NoVerify); }
void ClientCert(HttpPolicies& p) { ASSERT_TRUE(p.setClientCertificatePolicyBlobP12("P", 1, "")); }

const DisplayCase kDisplayCases[] = {
    {"NoMarkerWithDefaults", nullptr, nullptr, "https://u:*******@h:8443/a%20b?q=1"},
    {"NoVerifyFromDefaults", nullptr, NoVerify, "https://u:*******@h:8443/a%20b?q=1 {NoVerifySSLPeer}"},
    {"OwnVerifyBeatsDefaults", [](HttpPolicies& p) { p.setSSLValidatePolicy(SVP_VerifyPeerAndHost); }, NoVerify,
     "https://u:*******@h:8443/a%20b?q=1"},
    {"OutOfRangeValidationCountsAsNoVerify",
     [](HttpPolicies& p) { p.setSSLValidatePolicy(static_cast<SSLValidatePolicy>(9)); }, nullptr,
     "https://u:*******@h:8443/a%20b?q=1 {NoVerifySSLPeer}"},
    {"AutomaticProxy", [](HttpPolicies& p) { p.setHttpProxyPolicy(PP_AutomaticProxy); }, nullptr,
     "https://u:*******@h:8443/a%20b?q=1 {Proxy:Auto}"},
    {"OwnStaticProxyPasswordMasked", [](HttpPolicies& p) { StaticProxy(p, "http://pu:secret@proxy:3128/"); },
     nullptr, "https://u:*******@h:8443/a%20b?q=1 {Proxy:http://pu:*******@proxy:3128}"},
    {"ProxyShowsItsOwnOtherMarkers", nullptr,
     [](HttpPolicies& p) {
       NoVerify(p);
       StaticProxy(p, "http://proxy:3128/");
       ClientCert(p);
     },
     "https://u:*******@h:8443/a%20b?q=1 {NoVerifySSLPeer} {Proxy:http://proxy:3128 {NoVerifySSLPeer} "
     "{SSLClientCert}} {SSLClientCert}"},
    {"AllInOrder",
     [](HttpPolicies& p) {
       ClientCert(p);
       StaticProxy(p, "http://proxy:3128/");
       NoVerify(p);
     },
     nullptr, "https://u:*******@h:8443/a%20b?q=1 {NoVerifySSLPeer} {Proxy:http://proxy:3128} {SSLClientCert}"},
};

class HttpUrlDisplayTest : public testing::TestWithParam<DisplayCase> {
 protected:
  void SetUp() override { saved_ = GetDefaultPolicies(); }
  void TearDown() override { SetDefaultPolicies(saved_); }
  HttpPolicies saved_;
};

TEST_P(HttpUrlDisplayTest, MarkersOfResolvedPolicies) {
  const DisplayCase& c = GetParam();
  HttpPolicies defaults;
  if (c.defaults) c.defaults(defaults);
  SetDefaultPolicies(defaults);
  HttpUrl url("https://u:p4ss@h:8443/a%20b?q=1#frag");
  if (c.urlPolicies) {
    auto policies = std::make_shared<HttpPolicies>();
    c.urlPolicies(*policies);
    url.setPolicies(policies);
  }
  url.addAuthenticator(std::make_unique<TokenAuthenticator>("never-shown"));
  const std::string display = url.toDisplayableUrl();
  EXPECT_EQ(display, c.expected);
  EXPECT_EQ(display.find("secret"), std::string::npos);
  EXPECT_EQ(url.toDisplayableUrlWithoutMarkers(), "https://u:*******@h:8443/a%20b?q=1");
}

INSTANTIATE_TEST_SUITE_P(HttpUrl, HttpUrlDisplayTest, testing::ValuesIn(kDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::http
