// Client certificate material in HttpPolicies: blobs and files, refusals that leave nothing behind,
// resolution across levels, and wiping of the secret bytes.
#include <kx/Corvix.h>
#include <kx/http/HttpPolicies.h>

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kx::http {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }
bool AllZero(const char* data, size_t size) { return std::all_of(data, data + size, [](char c) { return c == 0; }); }

TEST(ClientCertificateBlobTest, BytesAreKeptAsGivenAndOwnMaterialCanBeSetAgain) {
  HttpPolicies p;
  const std::string cert = std::string("-----BEGIN\0\xff\r\n", 14) + std::string(64, 'C'), key("K\0Y", 3);
  const std::string password(32, 'P');
  ASSERT_TRUE(p.setClientCertificatePolicyBlobPEM(cert.data(), cert.size(), key.data(), key.size(), password));
  // The arguments point into the buffers the call wipes: they must be copied first.
  ASSERT_TRUE(p.setClientCertificatePolicyBlobPEM(p.getClientCertificate().data(), p.getClientCertificate().size(),
                                                  p.getClientKey().data(), p.getClientKey().size(),
                                                  p.getClientKeyPassword()));
  EXPECT_EQ(p.getClientCertificatePolicy(), SCCP_EnableClientCrt);
  EXPECT_EQ(Bytes(p.getClientCertificate()) + "|" + Bytes(p.getClientKey()) + "|" + p.getClientKeyPassword(),
            cert + "|" + key + "|" + password);
  ASSERT_TRUE(p.setClientCertificatePolicyBlobP12(p.getClientCertificate().data(), p.getClientCertificate().size(),
                                                  p.getClientKeyPassword()));
  EXPECT_EQ(Bytes(p.getClientCertificate()) + "|" + Bytes(p.getClientKey()) + "|" + p.getClientKeyPassword(),
            cert + "||" + password);  // P12 replaces the PEM pair
}

TEST(ClientCertificateBlobTest, DecidingLevelSuppliesTheMaterial) {
  const std::vector<char>* cert = nullptr;
  const std::vector<char>* key = nullptr;
  const std::string* password = nullptr;
  auto resolved = [&](const HttpPolicies* level) {
    HttpPolicies::ResolveSSLClientCertificateAndKey(level, cert, key, password);
    return Bytes(*cert) + "|" + Bytes(*key) + "|" + *password;  // never null pointers
  };
  EXPECT_EQ(resolved(nullptr), "||");
  HttpPolicies defaults, disabled, own;
  ASSERT_TRUE(defaults.setClientCertificatePolicyBlobPEM("DCERT", 5, "DKEY", 4, "dpw"));
  SetDefaultPolicies(defaults);
  const HttpPolicies global;
  EXPECT_EQ(HttpPolicies::ResolveSSLClientCertificatePolicy(&global), SCCP_EnableClientCrt);
  EXPECT_EQ(resolved(&global), "DCERT|DKEY|dpw");
  EXPECT_TRUE(disabled.setClientCertificatePolicy(SCCP_DisableClientCrt));
  EXPECT_EQ(HttpPolicies::ResolveSSLClientCertificatePolicy(&disabled), SCCP_DisableClientCrt);
  EXPECT_EQ(resolved(&disabled), "||");
  ASSERT_TRUE(own.setClientCertificatePolicyBlobP12("P12", 3, "p12 pass"));
  EXPECT_EQ(resolved(&own), "P12||p12 pass");
  EXPECT_EQ(cert, &own.getClientCertificate());  // a view of the deciding object, not a copy
}

TEST(ClientCertificateWipeTest, ClearingAndShorterValuesZeroTheKeptAllocations) {
  HttpPolicies p;
  const std::string cert(200, 'C'), key(100, 'K'), password(40, 'P');
  ASSERT_TRUE(p.setClientCertificatePolicyBlobPEM(cert.data(), cert.size(), key.data(), key.size(), password));
  const char* buffers[] = {p.getClientCertificate().data(), p.getClientKey().data(), p.getClientKeyPassword().data()};
  p.clearPolicies();
  // The allocations are kept (length 0), so the old bytes can be inspected where they were.
  ASSERT_EQ(p.getClientCertificate().data(), buffers[0]);
  ASSERT_EQ(p.getClientKey().data(), buffers[1]);
  ASSERT_EQ(p.getClientKeyPassword().data(), buffers[2]);
  EXPECT_TRUE(AllZero(buffers[0], cert.size()) && AllZero(buffers[1], key.size()) &&
              AllZero(buffers[2], password.size()));

  ASSERT_TRUE(p.setClientCertificatePolicyBlobP12("X", 1, "short"));  // inside the string object
  const char* shortPassword = p.getClientKeyPassword().data();
  EXPECT_TRUE(p.setClientCertificatePolicy(SCCP_DisableClientCrt));
  ASSERT_EQ(p.getClientKeyPassword().data(), shortPassword);
  EXPECT_TRUE(AllZero(shortPassword, 5));

  HttpPolicies source;
  ASSERT_TRUE(source.setClientCertificatePolicyBlobP12("BBBBBBBBBB", 10, ""));
  for (bool assign : {true, false}) {
    ASSERT_TRUE(p.setClientCertificatePolicyBlobP12(cert.data(), 100, ""));
    const char* buffer = p.getClientCertificate().data();
    assign ? void(p = source) : p.overrideWith(source);
    ASSERT_EQ(p.getClientCertificate().data(), buffer);
    EXPECT_EQ(std::string(buffer, 10), "BBBBBBBBBB");
    EXPECT_TRUE(AllZero(buffer + 10, 90));  // no tail of the longer value
  }
}

class ClientCertificateFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kx-client-cert-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Binary content: NUL, 0xFF and CR LF must come back byte for byte.
    for (const auto& [name, content] : {std::pair{"cert.pem", certificate_}, {"key.pem", key_}, {"empty", ""}}) {
      std::ofstream(dir_ / name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  const std::string certificate_ = std::string("-----BEGIN CERTIFICATE-----\r\n\0\xff", 32) + std::string(70000, 'c');
  const std::string key_ = std::string("-----BEGIN PRIVATE KEY-----\n\0k", 30);
};

TEST_F(ClientCertificateFileTest, FilesAreReadWhole) {
  HttpPolicies p;
  ASSERT_TRUE(p.setClientCertificatePolicyFilePEM(Path("cert.pem"), Path("key.pem"), "pass"));
  EXPECT_EQ(Bytes(p.getClientCertificate()) + "|" + Bytes(p.getClientKey()) + "|" + p.getClientKeyPassword(),
            certificate_ + "|" + key_ + "|pass");
  ASSERT_TRUE(p.setClientCertificatePolicyFileP12(Path("key.pem"), "a pass phrase longer than sixteen"));
  // The pass phrase argument is the string the call wipes first.
  ASSERT_TRUE(p.setClientCertificatePolicyFileP12(Path("key.pem"), p.getClientKeyPassword()));
  EXPECT_EQ(Bytes(p.getClientCertificate()) + "|" + Bytes(p.getClientKey()) + "|" + p.getClientKeyPassword(),
            key_ + "||a pass phrase longer than sixteen");
}

// Every refusal clears a previous setup and logs exactly one error naming what was wrong.
TEST_F(ClientCertificateFileTest, RefusalsLeaveNothingAndLogOneError) {
  struct Case {
    std::function<bool(HttpPolicies&)> call;
    std::string message;  // empty: refused without a message
  };
  const std::string dir = Path(""), blob = "Invalid input blob";
  const Case cases[] = {
      {[](HttpPolicies& p) { return p.setClientCertificatePolicyBlobPEM(nullptr, 4, "KEY", 3, "pw"); }, blob},
      {[](HttpPolicies& p) { return p.setClientCertificatePolicyBlobPEM("CERT", 0, "KEY", 3, "pw"); }, blob},
      {[](HttpPolicies& p) { return p.setClientCertificatePolicyBlobPEM("CERT", 4, nullptr, 3, "pw"); }, blob},
      {[](HttpPolicies& p) { return p.setClientCertificatePolicyBlobPEM("CERT", 4, "KEY", 0, "pw"); }, blob},
      {[](HttpPolicies& p) { return p.setClientCertificatePolicyBlobP12(nullptr, 3, "pw"); }, blob},
      {[](HttpPolicies& p) { return p.setClientCertificatePolicyBlobP12("P12", 0, "pw"); }, blob},
      {[](HttpPolicies& p) { return p.setClientCertificatePolicy(SCCP_EnableClientCrt); }, ""},  // no data to enable
      {[&](HttpPolicies& p) { return p.setClientCertificatePolicyFilePEM(Path("missing"), Path("key.pem"), "pw"); },
       "fail to open :" + Path("missing")},
      {[&](HttpPolicies& p) { return p.setClientCertificatePolicyFilePEM(Path("cert.pem"), Path("missing"), "pw"); },
       "fail to open : " + Path("missing")},
      {[&](HttpPolicies& p) { return p.setClientCertificatePolicyFilePEM(dir, Path("key.pem"), "pw"); },
       "fail to open :" + dir},
      {[&](HttpPolicies& p) { return p.setClientCertificatePolicyFilePEM(Path("empty"), Path("key.pem"), "pw"); },
       "empty file : " + Path("empty")},
      {[&](HttpPolicies& p) { return p.setClientCertificatePolicyFilePEM(Path("cert.pem"), Path("empty"), "pw"); },
       "empty file : " + Path("empty")},
      {[&](HttpPolicies& p) { return p.setClientCertificatePolicyFileP12(Path("missing"), "pw"); },
       "fail to open :" + Path("missing")},
      {[&](HttpPolicies& p) { return p.setClientCertificatePolicyFileP12(Path("empty"), "pw"); },
       "empty file : " + Path("empty")},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    HttpPolicies p;
    ASSERT_TRUE(p.setClientCertificatePolicyBlobPEM("OLDCERT", 7, "OLDKEY", 6, "old pass"));
    test::LogCapture log;
    EXPECT_FALSE(cases[i].call(p));
    EXPECT_EQ(p.getClientCertificatePolicy(), SCCP_GlobalPolicy);
    EXPECT_TRUE(p.getClientCertificate().empty() && p.getClientKey().empty() && p.getClientKeyPassword().empty());
    const auto records = log.records();
    ASSERT_EQ(records.size(), cases[i].message.empty() ? 0u : 1u) << log.dump();
    if (records.empty()) continue;
    EXPECT_EQ(records[0].type, 5);
    EXPECT_EQ(records[0].category, "http");
    EXPECT_EQ(records[0].text, cases[i].message);
  }
}

}  // namespace
}  // namespace kx::http
