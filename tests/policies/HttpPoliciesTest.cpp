// Policy resolution (request, then process defaults, then the built-in fallback), the static proxy,
// equality, overrideWith and the names of the policy values. The test environment restores the process
// defaults after every test.
#include <kx/Corvix.h>
#include <kx/http/HttpPolicies.h>
#include <kx/http/HttpUrl.h>

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace kx::http {
namespace {

struct ResolveCase {
  const char* name;
  bool nullRequest;
  unsigned char requestSvp, requestHnrp, requestPp;
  unsigned char defaultSvp, defaultHnrp, defaultPp;
  unsigned char expectedSvp, expectedHnrp, expectedPp;
};

constexpr ResolveCase kResolveCases[] = {
    {"NullRequestBuiltInFallbacks", true, 0, 0, 0, 0, 0, 0, 1, 1, 1},
    {"GlobalRequestTakesDefaults", false, 0, 0, 0, 2, 3, 2, 2, 3, 2},
    {"RequestWinsOverDefaults", false, 2, 2, 2, 1, 3, 1, 2, 2, 2},
    // Out-of-range values reach the resolution unchanged, except the proxy's: its setter leaves them
    // at global, so they resolve to the fallback.
    {"OutOfRangeValuesPassUnchanged", false, 9, 7, 9, 0, 0, 0, 9, 7, 1},
    {"OutOfRangeDefaultsPassUnchanged", true, 0, 0, 0, 8, 8, 8, 8, 8, 1},
};

class ResolvePolicyTest : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolvePolicyTest, RequestThenDefaultsThenFallback) {
  const ResolveCase& c = GetParam();
  HttpPolicies defaults, request;
  defaults.setSSLValidatePolicy(static_cast<SSLValidatePolicy>(c.defaultSvp));
  defaults.setHostNameResolutionPolicy(static_cast<HostNameResolutionPolicy>(c.defaultHnrp));
  defaults.setHttpProxyPolicy(static_cast<ProxyPolicy>(c.defaultPp));
  SetDefaultPolicies(defaults);
  request.setSSLValidatePolicy(static_cast<SSLValidatePolicy>(c.requestSvp));
  request.setHostNameResolutionPolicy(static_cast<HostNameResolutionPolicy>(c.requestHnrp));
  request.setHttpProxyPolicy(static_cast<ProxyPolicy>(c.requestPp));
  const HttpPolicies* level = c.nullRequest ? nullptr : &request;
  EXPECT_EQ(HttpPolicies::ResolveSSLValidatePolicy(level), c.expectedSvp);
  EXPECT_EQ(HttpPolicies::ResolveHostNameResolutionPolicy(level), c.expectedHnrp);
  EXPECT_EQ(HttpPolicies::ResolveProxyPolicy(level), c.expectedPp);
  EXPECT_EQ(HttpPolicies::ResolveSSLClientCertificatePolicy(level), SCCP_DisableClientCrt);
  EXPECT_EQ(HttpPolicies::ResolveStaticProxyUrl(level), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Policies, ResolvePolicyTest, testing::ValuesIn(kResolveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StaticProxyTest, RefusedUrlDropsPreviousProxyOutOfRangeLeavesGlobal) {
  const HttpUrl valid("http://proxy:3128/"), notHttp("ftp://proxy:21/");
  for (const HttpUrl* bad : {static_cast<const HttpUrl*>(nullptr), &notHttp}) {
    HttpPolicies policies;
    ASSERT_TRUE(policies.setHttpProxyPolicy(PP_StaticProxy, &valid));
    test::LogCapture log;
    EXPECT_FALSE(policies.setHttpProxyPolicy(PP_StaticProxy, bad));
    EXPECT_EQ(policies.getProxyPolicy(), PP_GlobalPolicy);
    EXPECT_EQ(policies.getStaticProxyUrl(), nullptr);
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u) << log.dump();
    EXPECT_EQ(records[0].type, 5);
    EXPECT_EQ(records[0].category, "http");
    EXPECT_EQ(records[0].text, "static proxy url is invalid");
  }
  HttpPolicies policies;
  ASSERT_TRUE(policies.setHttpProxyPolicy(PP_StaticProxy, &valid));
  EXPECT_TRUE(policies.setHttpProxyPolicy(static_cast<ProxyPolicy>(7), &valid));
  EXPECT_EQ(policies.getProxyPolicy(), PP_GlobalPolicy);
  EXPECT_EQ(policies.getStaticProxyUrl(), nullptr);
}

TEST(StaticProxyTest, OwnUrlCanBeSetAgainCopiesAreDeepAndOnlyTheDecidingLevelCounts) {
  auto policies = std::make_shared<HttpPolicies>();
  std::weak_ptr<HttpPolicies> watch = policies;
  const HttpUrl expected("http://user:secret@proxy:3128/");
  {
    HttpUrl proxy(expected);
    proxy.setPolicies(policies);  // the proxy URL shares the very object that will hold it
    ASSERT_TRUE(policies->setHttpProxyPolicy(PP_StaticProxy, &proxy));
  }
  EXPECT_EQ(policies->getStaticProxyUrl()->getPolicies(), nullptr);
  // The argument is the URL the call replaces: it must be copied before it is dropped.
  EXPECT_TRUE(policies->setHttpProxyPolicy(PP_StaticProxy, policies->getStaticProxyUrl()));
  ASSERT_NE(policies->getStaticProxyUrl(), nullptr);
  EXPECT_EQ(*policies->getStaticProxyUrl(), expected);
  const HttpPolicies copy(*policies);
  EXPECT_TRUE(copy == *policies);
  SetDefaultPolicies(copy);
  policies.reset();
  EXPECT_TRUE(watch.expired());

  const HttpPolicies global;
  ASSERT_NE(HttpPolicies::ResolveStaticProxyUrl(&global), nullptr);
  EXPECT_EQ(*HttpPolicies::ResolveStaticProxyUrl(&global), expected);
  HttpPolicies automatic;
  automatic.setHttpProxyPolicy(PP_AutomaticProxy, &expected);  // the URL is ignored
  EXPECT_EQ(automatic.getStaticProxyUrl(), nullptr);
  EXPECT_EQ(HttpPolicies::ResolveStaticProxyUrl(&automatic), nullptr);
}

HttpPolicies ConfiguredPolicies() {
  HttpPolicies p;
  p.setSSLValidatePolicy(SVP_VerifyPeerAndHost);
  p.setHostNameResolutionPolicy(HNRP_PreferIpv4);
  const HttpUrl proxy("http://proxy:3128/");
  p.setHttpProxyPolicy(PP_StaticProxy, &proxy);
  p.setClientCertificatePolicyBlobPEM("CERT", 4, "KEY", 3, "pw");
  return p;
}

struct EqualityCase {
  const char* name;
  std::function<void(HttpPolicies&)> change;
  bool stillEqual = false;
};

const EqualityCase kEqualityCases[] = {
    {"ResolutionPolicyIgnored", [](HttpPolicies& p) { p.setHostNameResolutionPolicy(HNRP_PreferIpv6); }, true},
    {"SslValidatePolicy", [](HttpPolicies& p) { p.setSSLValidatePolicy(SVP_NoVerify); }, false},
    {"CertificateLastByte", [](HttpPolicies& p) { p.setClientCertificatePolicyBlobPEM("CERU", 4, "KEY", 3, "pw"); }},
    {"KeyByte", [](HttpPolicies& p) { p.setClientCertificatePolicyBlobPEM("CERT", 4, "KEX", 3, "pw"); }},
    {"Password", [](HttpPolicies& p) { p.setClientCertificatePolicyBlobPEM("CERT", 4, "KEY", 3, "pW"); }},
    {"ProxyPolicy", [](HttpPolicies& p) { p.setHttpProxyPolicy(PP_NoProxy); }},
    {"ClientCertificateDisabled", [](HttpPolicies& p) { p.setClientCertificatePolicy(SCCP_DisableClientCrt); }},
    {"ProxyUrlPort", [](HttpPolicies& p) {
       const HttpUrl other("http://proxy:3129/");
       p.setHttpProxyPolicy(PP_StaticProxy, &other);
     }},
};

class PoliciesEqualityTest : public testing::TestWithParam<EqualityCase> {};

TEST_P(PoliciesEqualityTest, ComparesEverythingButResolution) {
  const HttpPolicies base = ConfiguredPolicies();
  HttpPolicies changed = ConfiguredPolicies();
  GetParam().change(changed);
  EXPECT_EQ(base == changed, GetParam().stillEqual);
  EXPECT_EQ(changed == base, GetParam().stillEqual);
  EXPECT_EQ(base != changed, !GetParam().stillEqual);
}

INSTANTIATE_TEST_SUITE_P(Policies, PoliciesEqualityTest, testing::ValuesIn(kEqualityCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoVerifyWarningTest, WrittenOncePerProcessWhicheverLevelCausesIt) {
  // A fresh copy of the test program, so that no earlier test has used up the warning.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::LogCapture log;
        HttpPolicies verify;
        verify.setSSLValidatePolicy(SVP_VerifyPeerAndHost);
        HttpPolicies::ResolveSSLValidatePolicy(&verify);
        HttpPolicies::ResolveSSLValidatePolicy(nullptr);
        const bool silentBefore = log.records().empty();
        HttpPolicies noVerify;
        noVerify.setSSLValidatePolicy(SVP_NoVerify);
        const bool resolved = HttpPolicies::ResolveSSLValidatePolicy(&noVerify) == SVP_NoVerify;
        HttpPolicies::ResolveSSLValidatePolicy(&noVerify);
        SetDefaultPolicies(noVerify);
        HttpPolicies::ResolveSSLValidatePolicy(nullptr);
        const auto records = log.records();
        const bool once = records.size() == 1 && records[0].type == 4 && records[0].category == "http" &&
                          records[0].text == "Disabling verify_ssl_peer is not safe, it should not be used in production";
        std::_Exit(silentBefore && resolved && once ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PoliciesOverrideTest, NonGlobalSettingsReplaceOnePolicyAtATime) {
  HttpPolicies target = ConfiguredPolicies();
  target.overrideWith(HttpPolicies());  // all global: nothing changes
  EXPECT_TRUE(target == ConfiguredPolicies());
  target.overrideWith(target);  // itself: nothing changes
  EXPECT_TRUE(target == ConfiguredPolicies());
  EXPECT_EQ(target.getHostNameResolutionPolicy(), HNRP_PreferIpv4);

  HttpPolicies source;
  source.setHostNameResolutionPolicy(HNRP_PreferIpv6);
  source.setHttpProxyPolicy(PP_NoProxy);
  target.overrideWith(source);
  EXPECT_EQ(target.getSSLValidatePolicy(), SVP_VerifyPeerAndHost);  // untouched
  EXPECT_EQ(target.getHostNameResolutionPolicy(), HNRP_PreferIpv6);
  EXPECT_EQ(target.getProxyPolicy(), PP_NoProxy);
  EXPECT_EQ(target.getStaticProxyUrl(), nullptr);
  EXPECT_EQ(target.getClientKeyPassword(), "pw");  // untouched

  HttpPolicies certificateSource;
  ASSERT_TRUE(certificateSource.setClientCertificatePolicyBlobP12("P12", 3, "p12pw"));
  target.overrideWith(certificateSource);
  EXPECT_EQ(std::string(target.getClientCertificate().begin(), target.getClientCertificate().end()), "P12");
  EXPECT_TRUE(target.getClientKey().empty());
  EXPECT_EQ(target.getClientKeyPassword(), "p12pw");
}

// The name tables are built from the text of each enumeration's declaration, as C++ numbers it.
TEST(PolicyEnumNamesTest, DeclarationsNumberedLikeCpp) {
  const std::pair<const char*, EnumToStringMap> cases[] = {
      {"A = 5 , B , C = 2 , D", {{5, {"A"}}, {6, {"B"}}, {2, {"C"}}, {3, {"D"}}}},
      {"A = 1 , B = 1 , C = 0 , D", {{0, {"C"}}, {1, {"A", "B", "D"}}}},
      {"\tA\n=\v3 ,\fB\r", {{3, {"A"}}, {4, {"B"}}}},           // every blank kind trimmed
      {"A , , B", {{0, {"A"}}, {1, {"B"}}}},                        // empty pieces take no value
      {"A = -1 , B , C = 255 , D", {{0, {"B"}}, {255, {"C"}}}},     // values outside a byte name nothing
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseEnumDeclaration(text), expected) << text;
  // The library's tables are filled before any test runs; a value without a name prints in decimal.
  EXPECT_EQ(EnumValueName(__EnumToStringMapOf_ProxyPolicy, PP_StaticProxy), "PP_StaticProxy");
  EXPECT_EQ(EnumValueName(__EnumToStringMapOf_SSLValidatePolicy, 200), "200");
  EXPECT_EQ(EnumValueName(ParseEnumDeclaration("A = 1 , B = 1"), 1), "A");
}

}  // namespace
}  // namespace kx::http
