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
  explicit TokenAuthenticator(std::string value, bool clonesToNull = false)
      : token(std::move(value)), clonesToNull_(clonesToNull) {
    ++live;
  }
  ~TokenAuthenticator() override { --live; }
  bool equalTo(const HttpAuthenticatorInterface& other) const override {
    const auto* o = dynamic_cast<const TokenAuthenticator*>(&other);
    return o != nullptr && o->token == token;
  }
  bool getAuthenticationHttpHeaders(const HttpUrl&, HttpHeaders&, std::string&) override { return true; }
  std::unique_ptr<HttpAuthenticatorInterface> cloneAuthenticator() override {
    return clonesToNull_ ? nullptr : std::make_unique<TokenAuthenticator>(token);
  }

  static inline int live = 0;
  const std::string token;

 private:
  bool clonesToNull_;
};

std::vector<std::string> Tokens(const HttpUrl& url) {
  std::vector<std::string> tokens;
  for (const auto& a : url.getAuthenticators()) tokens.push_back(static_cast<const TokenAuthenticator&>(*a).token);
  return tokens;
}

HttpUrl WithTokens(const std::string& text, const std::vector<std::string>& tokens) {
  HttpUrl url(text);
  for (const auto& t : tokens) url.addAuthenticator(std::make_unique<TokenAuthenticator>(t));
  return url;
}

TEST(HttpUrlTest, DefaultPortOfHttpSchemesOnly) {
  struct Case {
    const char* url;
    bool resolves;
    uint16_t port;
  };
  for (const Case& c : {Case{"https://h/", true, 443}, Case{"http://h/", true, 80}, Case{"https://h:80/", true, 80},
                        Case{"ftp://h/", false, 0}, Case{"HTTP://h/", false, 0}}) {
    SCOPED_TRACE(c.url);
    HttpUrl url(c.url);
    EXPECT_EQ(url.resolveDefaultPort(), c.resolves);
    EXPECT_EQ(url.getPort(), c.port);
    EXPECT_EQ(url.isValid(), c.resolves);  // only lower-case http and https are HTTP URLs
  }
}

struct MatchCase {
  const char* name;
  std::vector<std::string> left, right;
  bool equal;
};

const MatchCase kMatchCases[] = {
    {"BothEmpty", {}, {}, true},
    {"DuplicatesInAnyOrder", {"a", "a", "b"}, {"a", "b", "a"}, true},
    {"DuplicateAgainstDistinct", {"a", "a"}, {"a", "b"}, false},
    {"CountDiffers", {"a"}, {"a", "a"}, false},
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

TEST(HttpUrlTest, CopyClonesAuthenticatorsAssignmentAndClearReleaseThem) {
  TokenAuthenticator::live = 0;
  auto policies = std::make_shared<const HttpPolicies>();
  std::weak_ptr<const HttpPolicies> watch = policies;
  HttpUrl source = WithTokens("https://h/", {"a"});
  source.addAuthenticator(std::make_unique<TokenAuthenticator>("gone", /*clonesToNull=*/true));
  source.setPolicies(std::move(policies));
  HttpUrl copy(source);
  EXPECT_EQ(TokenAuthenticator::live, 3);
  EXPECT_EQ(Tokens(copy), std::vector<std::string>{"a"});  // the null clone is skipped
  EXPECT_NE(copy.getAuthenticators().front().get(), source.getAuthenticators().front().get());
  EXPECT_EQ(copy.getPolicies(), source.getPolicies());

  const HttpUrl other = WithTokens("http://new/", {"x", "y"});
  copy = other;
  EXPECT_EQ(TokenAuthenticator::live, 6);  // the copy's a destroyed, x and y cloned
  EXPECT_EQ(copy.getHost(), "new");
  EXPECT_EQ(copy.getPolicies(), nullptr);
  HttpUrl& alias = copy;
  copy = alias;
  EXPECT_EQ(Tokens(copy), (std::vector<std::string>{"x", "y"}));
  source.clearUrl();
  EXPECT_EQ(TokenAuthenticator::live, 4);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(source.isValid());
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

struct DisplayCase {
  const char* name;
  std::function<void(HttpPolicies&)> urlPolicies;  // null: the URL holds no policies
  std::function<void(HttpPolicies&)> defaults;
  const char* markers;  // after the display form of the URL itself
};

void StaticProxy(HttpPolicies& p, const char* text) {
  const HttpUrl proxy(text);
  ASSERT_TRUE(p.setHttpProxyPolicy(PP_StaticProxy, &proxy));
}
void NoVerify(HttpPolicies& p) { p.setSSLValidatePolicy(SVP_NoVerify); }
void ClientCert(HttpPolicies& p) { ASSERT_TRUE(p.setClientCertificatePolicyBlobP12("P", 1, "")); }

const DisplayCase kDisplayCases[] = {
    {"NoMarkerWithDefaults", nullptr, nullptr, ""},
    {"OutOfRangeValidationCountsAsNoVerify",
     [](HttpPolicies& p) { p.setSSLValidatePolicy(static_cast<SSLValidatePolicy>(9)); }, nullptr, " {NoVerifySSLPeer}"},
    {"AutomaticProxy", [](HttpPolicies& p) { p.setHttpProxyPolicy(PP_AutomaticProxy); }, nullptr, " {Proxy:Auto}"},
    {"OwnStaticProxyPasswordMasked", [](HttpPolicies& p) { StaticProxy(p, "http://pu:secret@proxy:3128/"); },
     nullptr, " {Proxy:http://pu:*******@proxy:3128}"},
    {"ProxyShowsItsOwnOtherMarkers", nullptr,
     [](HttpPolicies& p) {
       NoVerify(p);
       StaticProxy(p, "http://proxy:3128/");
       ClientCert(p);
     },
     " {NoVerifySSLPeer} {Proxy:http://proxy:3128 {NoVerifySSLPeer} {SSLClientCert}} {SSLClientCert}"},
};

class HttpUrlDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(HttpUrlDisplayTest, MarkersOfResolvedPolicies) {
  const DisplayCase& c = GetParam();
  HttpPolicies defaults;
  if (c.defaults) c.defaults(defaults);
  SetDefaultPolicies(defaults);  // the test environment restores the defaults after each test
  HttpUrl url("https://u:p4ss@h:8443/a%20b?q=1#frag");
  if (c.urlPolicies) {
    auto policies = std::make_shared<HttpPolicies>();
    c.urlPolicies(*policies);
    url.setPolicies(policies);
  }
  url.addAuthenticator(std::make_unique<TokenAuthenticator>("never-shown"));
  EXPECT_EQ(url.toDisplayableUrl(), std::string("https://u:*******@h:8443/a%20b?q=1") + c.markers);
  EXPECT_EQ(url.toDisplayableUrlWithoutMarkers(), "https://u:*******@h:8443/a%20b?q=1");
}

INSTANTIATE_TEST_SUITE_P(HttpUrl, HttpUrlDisplayTest, testing::ValuesIn(kDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::http
