#include <kx/Corvix.h>
#include <kx/http/HttpPolicies.h>
#include <kx/http/HttpUrl.h>

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx::http {
namespace {

constexpr const char* kNoVerifyWarning =
    "Disabling verify_ssl_peer is not safe, it should not be used in production";

// Every test leaves the process defaults as it found them.
class DefaultsGuard : public testing::Test {
 protected:
  void SetUp() override { saved_ = GetDefaultPolicies(); }
  void TearDown() override { SetDefaultPolicies(saved_); }

 private:
  HttpPolicies saved_;
};

HttpUrl Proxy(const std::string& text) { return HttpUrl(text); }

bool AllZero(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\0') return false;
  }
  return true;
}

// --- Resolution of the plain policies -------------------------------------------------------------

struct ResolveCase {
  const char* name;
  bool nullRequest;
  unsigned char requestSvp, requestHnrp, requestPp;
  unsigned char defaultSvp, defaultHnrp, defaultPp;
  unsigned char expectedSvp, expectedHnrp, expectedPp;
};

constexpr ResolveCase kResolveCases[] = {
    {"NullRequestBuiltInFallbacks", true, 0, 0, 0, 0, 0, 0, 1, 1, 1},
    {"GlobalRequestBuiltInFallbacks", false, 0, 0, 0, 0, 0, 0, 1, 1, 1},
    {"NullRequestTakesDefaults", true, 0, 0, 0, 2, 3, 2, 2, 3, 2},
    {"GlobalRequestTakesDefaults", false, 0, 0, 0, 2, 2, 2, 2, 2, 2},
    {"RequestWinsOverDefaults", false, 2, 2, 2, 1, 3, 1, 2, 2, 2},
    {"RequestFallbackValuesStillWin", false, 1, 1, 1, 2, 3, 2, 1, 1, 1},
    {"DefaultProxyNotConsultedWhenRequestNamesOne", false, 0, 0, 1, 0, 0, 2, 1, 1, 1},
    // Out-of-range values reach the resolution unchanged, except the proxy's: its setter leaves them
    // at global, so they resolve to the fallback.
    {"OutOfRangeValuesPassUnchanged", false, 9, 7, 9, 0, 0, 0, 9, 7, 1},
    {"OutOfRangeDefaultsPassUnchanged", true, 0, 0, 0, 8, 8, 8, 8, 8, 1},
};

class ResolvePolicyTest : public DefaultsGuard, public testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolvePolicyTest, RequestThenDefaultsThenFallback) {
  const ResolveCase& c = GetParam();
  HttpPolicies defaults;
  defaults.setSSLValidatePolicy(static_cast<SSLValidatePolicy>(c.defaultSvp));
  defaults.setHostNameResolutionPolicy(static_cast<HostNameResolutionPolicy>(c.defaultHnrp));
  defaults.setHttpProxyPolicy(static_cast<ProxyPolicy>(c.defaultPp));
  SetDefaultPolicies(defaults);
  HttpPolicies request;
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

// --- Static proxy -----------------------------------------------------------------------------------

class StaticProxyTest : public DefaultsGuard {};

TEST_F(StaticProxyTest, DefaultProxyAppliesOnlyWhileRequestHasNoProxyOpinion) {
  HttpPolicies defaults;
  const HttpUrl defaultProxy = Proxy("http://default-proxy:3128/");
  ASSERT_TRUE(defaults.setHttpProxyPolicy(PP_StaticProxy, &defaultProxy));
  SetDefaultPolicies(defaults);

  const HttpPolicies global;
  for (const HttpPolicies* level : {static_cast<const HttpPolicies*>(nullptr), &global}) {
    EXPECT_EQ(HttpPolicies::ResolveProxyPolicy(level), PP_StaticProxy);
    ASSERT_NE(HttpPolicies::ResolveStaticProxyUrl(level), nullptr);
    EXPECT_EQ(*HttpPolicies::ResolveStaticProxyUrl(level), defaultProxy);
    // The defaults hold their own copy.
    EXPECT_NE(HttpPolicies::ResolveStaticProxyUrl(level), &defaultProxy);
  }

  HttpPolicies noProxy;
  noProxy.setHttpProxyPolicy(PP_NoProxy);
  EXPECT_EQ(HttpPolicies::ResolveProxyPolicy(&noProxy), PP_NoProxy);
  EXPECT_EQ(HttpPolicies::ResolveStaticProxyUrl(&noProxy), nullptr);

  HttpPolicies automatic;
  automatic.setHttpProxyPolicy(PP_AutomaticProxy, &defaultProxy);  // the URL is ignored
  EXPECT_EQ(automatic.getStaticProxyUrl(), nullptr);
  EXPECT_EQ(HttpPolicies::ResolveProxyPolicy(&automatic), PP_AutomaticProxy);
  EXPECT_EQ(HttpPolicies::ResolveStaticProxyUrl(&automatic), nullptr);

  HttpPolicies own;
  const HttpUrl ownProxy = Proxy("http://own-proxy:8080/");
  ASSERT_TRUE(own.setHttpProxyPolicy(PP_StaticProxy, &ownProxy));
  EXPECT_EQ(HttpPolicies::ResolveProxyPolicy(&own), PP_StaticProxy);
  EXPECT_EQ(*HttpPolicies::ResolveStaticProxyUrl(&own), ownProxy);
}

TEST_F(StaticProxyTest, InvalidOrMissingUrlIsRefusedAndDropsPreviousProxy) {
  const HttpUrl valid = Proxy("http://proxy:3128/");
  const HttpUrl notHttp = Proxy("ftp://proxy:21/");
  const HttpUrl empty;
  for (const HttpUrl* bad : {static_cast<const HttpUrl*>(nullptr), &notHttp, &empty}) {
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
}

TEST_F(StaticProxyTest, OutOfRangeValueIsAcceptedAndLeavesGlobal) {
  HttpPolicies policies;
  const HttpUrl valid = Proxy("http://proxy:3128/");
  ASSERT_TRUE(policies.setHttpProxyPolicy(PP_StaticProxy, &valid));
  EXPECT_TRUE(policies.setHttpProxyPolicy(static_cast<ProxyPolicy>(7), &valid));
  EXPECT_EQ(policies.getProxyPolicy(), PP_GlobalPolicy);
  EXPECT_EQ(policies.getStaticProxyUrl(), nullptr);
}

TEST_F(StaticProxyTest, OwnProxyUrlCanBeSetAgain) {
  HttpPolicies policies;
  const HttpUrl valid = Proxy("http://user:secret@proxy:3128/");
  ASSERT_TRUE(policies.setHttpProxyPolicy(PP_StaticProxy, &valid));
  // The argument is the URL the call replaces: it must be copied before it is dropped.
  EXPECT_TRUE(policies.setHttpProxyPolicy(PP_StaticProxy, policies.getStaticProxyUrl()));
  ASSERT_NE(policies.getStaticProxyUrl(), nullptr);
  EXPECT_EQ(*policies.getStaticProxyUrl(), valid);
}

TEST_F(StaticProxyTest, ProxyCopyDropsItsPoliciesSoNoCycleForms) {
  auto policies = std::make_shared<HttpPolicies>();
  std::weak_ptr<HttpPolicies> watch = policies;
  {
    HttpUrl proxy = Proxy("http://proxy:3128/");
    proxy.setPolicies(policies);  // the proxy URL shares the very object that will hold it
    ASSERT_TRUE(policies->setHttpProxyPolicy(PP_StaticProxy, &proxy));
  }
  ASSERT_NE(policies->getStaticProxyUrl(), nullptr);
  EXPECT_EQ(policies->getStaticProxyUrl()->getPolicies(), nullptr);
  const HttpPolicies copy = *policies;  // equality must terminate
  EXPECT_TRUE(copy == *policies);
  policies.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(StaticProxyTest, CopyDeepCopiesTheProxyUrl) {
  HttpPolicies source;
  const HttpUrl valid = Proxy("http://proxy:3128/");
  ASSERT_TRUE(source.setHttpProxyPolicy(PP_StaticProxy, &valid));
  HttpPolicies copy(source);
  ASSERT_NE(copy.getStaticProxyUrl(), nullptr);
  EXPECT_NE(copy.getStaticProxyUrl(), source.getStaticProxyUrl());
  source.clearPolicies();
  EXPECT_EQ(*copy.getStaticProxyUrl(), valid);
}

// --- Equality --------------------------------------------------------------------------------------

struct EqualityCase {
  const char* name;
  std::function<void(HttpPolicies&)> change;
  bool stillEqual;
};

HttpPolicies ConfiguredPolicies() {
  HttpPolicies p;
  p.setSSLValidatePolicy(SVP_VerifyPeerAndHost);
  p.setHostNameResolutionPolicy(HNRP_PreferIpv4);
  const HttpUrl proxy = Proxy("http://proxy:3128/");
  p.setHttpProxyPolicy(PP_StaticProxy, &proxy);
  const std::string cert = "CERT", key = "KEY";
  p.setClientCertificatePolicyBlobPEM(cert.data(), cert.size(), key.data(), key.size(), "pw");
  return p;
}

const EqualityCase kEqualityCases[] = {
    {"NothingChanged", [](HttpPolicies&) {}, true},
    {"ResolutionPolicyIgnored", [](HttpPolicies& p) { p.setHostNameResolutionPolicy(HNRP_PreferIpv6); }, true},
    {"SslValidatePolicy", [](HttpPolicies& p) { p.setSSLValidatePolicy(SVP_NoVerify); }, false},
    {"CertificateLastByte",
     [](HttpPolicies& p) { p.setClientCertificatePolicyBlobPEM("CERU", 4, "KEY", 3, "pw"); }, false},
    {"CertificateLength", [](HttpPolicies& p) { p.setClientCertificatePolicyBlobPEM("CERT!", 5, "KEY", 3, "pw"); },
     false},
    {"KeyByte", [](HttpPolicies& p) { p.setClientCertificatePolicyBlobPEM("CERT", 4, "KEX", 3, "pw"); }, false},
    {"Password", [](HttpPolicies& p) { p.setClientCertificatePolicyBlobPEM("CERT", 4, "KEY", 3, "pW"); }, false},
    {"ClientCertificateDisabled", [](HttpPolicies& p) { p.setClientCertificatePolicy(SCCP_DisableClientCrt); },
     false},
    {"ProxyPolicy", [](HttpPolicies& p) { p.setHttpProxyPolicy(PP_AutomaticProxy); }, false},
    {"ProxyUrlPort",
     [](HttpPolicies& p) {
       const HttpUrl other = Proxy("http://proxy:3129/");
       p.setHttpProxyPolicy(PP_StaticProxy, &other);
     },
     false},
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

// --- The not-safe warning ---------------------------------------------------------------------------

class NoVerifyWarningTest : public DefaultsGuard {};

TEST_F(NoVerifyWarningTest, WrittenOncePerProcessWhicheverLevelCausesIt) {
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
                          records[0].text == kNoVerifyWarning;
        std::_Exit(silentBefore && resolved && once ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(NoVerifyWarningTest, LaterResolutionsStaySilent) {
  HttpPolicies noVerify;
  noVerify.setSSLValidatePolicy(SVP_NoVerify);
  HttpPolicies::ResolveSSLValidatePolicy(&noVerify);  // uses up the warning if nothing did before
  test::LogCapture log;
  SetDefaultPolicies(noVerify);
  EXPECT_EQ(HttpPolicies::ResolveSSLValidatePolicy(&noVerify), SVP_NoVerify);
  EXPECT_EQ(HttpPolicies::ResolveSSLValidatePolicy(nullptr), SVP_NoVerify);
  EXPECT_EQ(log.count(kNoVerifyWarning), 0u) << log.dump();
}

// --- Client certificate policy and its resolution -------------------------------------------------

class ClientCertificatePolicyTest : public DefaultsGuard {};

TEST_F(ClientCertificatePolicyTest, EnablingWithoutDataIsRefusedAndWipes) {
  HttpPolicies p;
  ASSERT_TRUE(p.setClientCertificatePolicyBlobPEM("CERT", 4, "KEY", 3, "pw"));
  EXPECT_FALSE(p.setClientCertificatePolicy(SCCP_EnableClientCrt));
  EXPECT_EQ(p.getClientCertificatePolicy(), SCCP_GlobalPolicy);
  EXPECT_TRUE(p.getClientCertificate().empty());
  EXPECT_TRUE(p.getClientKey().empty());
  EXPECT_TRUE(p.getClientKeyPassword().empty());
  EXPECT_TRUE(p.setClientCertificatePolicy(SCCP_DisableClientCrt));
  EXPECT_EQ(p.getClientCertificatePolicy(), SCCP_DisableClientCrt);
}

TEST_F(ClientCertificatePolicyTest, DecidingLevelSuppliesTheMaterial) {
  HttpPolicies defaults;
  ASSERT_TRUE(defaults.setClientCertificatePolicyBlobPEM("DCERT", 5, "DKEY", 4, "dpw"));
  const std::vector<char>* cert = nullptr;
  const std::vector<char>* key = nullptr;
  const std::string* password = nullptr;

  // Nothing anywhere: permanently empty objects, never null pointers.
  HttpPolicies::ResolveSSLClientCertificateAndKey(nullptr, cert, key, password);
  ASSERT_TRUE(cert && key && password);
  EXPECT_TRUE(cert->empty() && key->empty() && password->empty());

  SetDefaultPolicies(defaults);
  const HttpPolicies global;
  for (const HttpPolicies* level : {static_cast<const HttpPolicies*>(nullptr), &global}) {
    EXPECT_EQ(HttpPolicies::ResolveSSLClientCertificatePolicy(level), SCCP_EnableClientCrt);
    HttpPolicies::ResolveSSLClientCertificateAndKey(level, cert, key, password);
    EXPECT_EQ(std::string(cert->begin(), cert->end()), "DCERT");
    EXPECT_EQ(std::string(key->begin(), key->end()), "DKEY");
    EXPECT_EQ(*password, "dpw");
  }

  HttpPolicies disabled;
  disabled.setClientCertificatePolicy(SCCP_DisableClientCrt);
  EXPECT_EQ(HttpPolicies::ResolveSSLClientCertificatePolicy(&disabled), SCCP_DisableClientCrt);
  HttpPolicies::ResolveSSLClientCertificateAndKey(&disabled, cert, key, password);
  EXPECT_TRUE(cert->empty() && key->empty() && password->empty());

  HttpPolicies own;
  ASSERT_TRUE(own.setClientCertificatePolicyBlobPEM("OCERT", 5, "OKEY", 4, ""));
  HttpPolicies::ResolveSSLClientCertificateAndKey(&own, cert, key, password);
  EXPECT_EQ(cert, &own.getClientCertificate());
  EXPECT_EQ(key, &own.getClientKey());
  EXPECT_EQ(password, &own.getClientKeyPassword());
}

// --- overrideWith, assignment and wiping ------------------------------------------------------------

TEST(PoliciesOverrideTest, AllGlobalSourceChangesNothing) {
  HttpPolicies target = ConfiguredPolicies();
  target.overrideWith(HttpPolicies());
  EXPECT_TRUE(target == ConfiguredPolicies());
  EXPECT_EQ(target.getHostNameResolutionPolicy(), HNRP_PreferIpv4);
}

TEST(PoliciesOverrideTest, NonGlobalSettingsReplaceOnePolicyAtATime) {
  HttpPolicies target = ConfiguredPolicies();
  HttpPolicies source;
  source.setHostNameResolutionPolicy(HNRP_PreferIpv6);
  source.setHttpProxyPolicy(PP_NoProxy);
  target.overrideWith(source);
  EXPECT_EQ(target.getSSLValidatePolicy(), SVP_VerifyPeerAndHost);  // untouched
  EXPECT_EQ(target.getHostNameResolutionPolicy(), HNRP_PreferIpv6);
  EXPECT_EQ(target.getProxyPolicy(), PP_NoProxy);
  EXPECT_EQ(target.getStaticProxyUrl(), nullptr);
  EXPECT_EQ(target.getClientCertificatePolicy(), SCCP_EnableClientCrt);  // untouched
  EXPECT_EQ(target.getClientKeyPassword(), "pw");

  HttpPolicies certificateSource;
  ASSERT_TRUE(certificateSource.setClientCertificatePolicyBlobP12("P12", 3, "p12pw"));
  target.overrideWith(certificateSource);
  EXPECT_EQ(std::string(target.getClientCertificate().begin(), target.getClientCertificate().end()), "P12");
  EXPECT_TRUE(target.getClientKey().empty());
  EXPECT_EQ(target.getClientKeyPassword(), "p12pw");
}

TEST(PoliciesOverrideTest, OverrideWithItselfKeepsEverything) {
  HttpPolicies p = ConfiguredPolicies();
  p.overrideWith(p);
  EXPECT_TRUE(p == ConfiguredPolicies());
  EXPECT_EQ(p.getClientKeyPassword(), "pw");
  ASSERT_NE(p.getStaticProxyUrl(), nullptr);
  p = p;  // self-assignment: also a no-op
  EXPECT_TRUE(p == ConfiguredPolicies());
}

TEST(PoliciesWipeTest, ClearingZeroesTheKeptAllocations) {
  HttpPolicies p;
  const std::string cert(200, 'C'), key(100, 'K'), password(40, 'P');
  ASSERT_TRUE(p.setClientCertificatePolicyBlobPEM(cert.data(), cert.size(), key.data(), key.size(), password));
  const char* certBuffer = p.getClientCertificate().data();
  const char* keyBuffer = p.getClientKey().data();
  const char* passwordBuffer = p.getClientKeyPassword().data();
  p.clearPolicies();
  // The allocations are kept (length 0), so the old bytes can be inspected where they were.
  ASSERT_EQ(p.getClientCertificate().data(), certBuffer);
  ASSERT_EQ(p.getClientKey().data(), keyBuffer);
  ASSERT_EQ(p.getClientKeyPassword().data(), passwordBuffer);
  EXPECT_TRUE(AllZero(certBuffer, cert.size()));
  EXPECT_TRUE(AllZero(keyBuffer, key.size()));
  EXPECT_TRUE(AllZero(passwordBuffer, password.size()));
}

TEST(PoliciesWipeTest, ShortPasswordInsideTheObjectIsZeroed) {
  HttpPolicies p;
  ASSERT_TRUE(p.setClientCertificatePolicyBlobP12("X", 1, "short"));
  const char* passwordBuffer = p.getClientKeyPassword().data();
  EXPECT_TRUE(p.setClientCertificatePolicy(SCCP_DisableClientCrt));
  ASSERT_EQ(p.getClientKeyPassword().data(), passwordBuffer);
  EXPECT_TRUE(AllZero(passwordBuffer, 5));
}

TEST(PoliciesWipeTest, ShorterValueLeavesNoTailOfTheLongerOne) {
  HttpPolicies target;
  const std::string longCert(100, 'A');
  ASSERT_TRUE(target.setClientCertificatePolicyBlobP12(longCert.data(), longCert.size(), ""));
  const char* buffer = target.getClientCertificate().data();
  HttpPolicies source;
  ASSERT_TRUE(source.setClientCertificatePolicyBlobP12("BBBBBBBBBB", 10, ""));

  target = source;
  ASSERT_EQ(target.getClientCertificate().data(), buffer);
  EXPECT_EQ(std::string(buffer, 10), "BBBBBBBBBB");
  EXPECT_TRUE(AllZero(buffer + 10, 90));

  ASSERT_TRUE(target.setClientCertificatePolicyBlobP12(longCert.data(), longCert.size(), ""));
  buffer = target.getClientCertificate().data();
  target.overrideWith(source);
  ASSERT_EQ(target.getClientCertificate().data(), buffer);
  EXPECT_TRUE(AllZero(buffer + 10, 90));
}

}  // namespace
}  // namespace kx::http
