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
#include <iterator>
#include <string>
#include <vector>

namespace kx::http {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }
bool AllZero(const char* data, size_t size) { return std::all_of(data, data + size, [](char c) { return c == 0; }); }

// A policy object that already holds a PEM setup, to prove that failures clear it.
HttpPolicies WithPemSetup() {
  HttpPolicies p;
  EXPECT_TRUE(p.setClientCertificatePolicyBlobPEM("OLDCERT", 7, "OLDKEY", 6, "old pass"));
  return p;
}

// The one error record a refused call leaves, and nothing of the previous setup.
void ExpectRefused(const HttpPolicies& p, const test::LogCapture& log, const std::string& text) {
  EXPECT_EQ(p.getClientCertificatePolicy(), SCCP_GlobalPolicy);
  EXPECT_TRUE(p.getClientCertificate().empty() && p.getClientKey().empty() && p.getClientKeyPassword().empty());
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u) << log.dump();
  EXPECT_EQ(records[0].type, 5);
  EXPECT_EQ(records[0].category, "http");
  EXPECT_EQ(records[0].text, text);
}

TEST(ClientCertificateBlobTest, EmptyOrNullInputIsRefused) {
  using Set = bool (*)(HttpPolicies&);
  const Set calls[] = {
      [](HttpPolicies& p) { return p.setClientCertificatePolicyBlobPEM(nullptr, 4, "KEY", 3, "pw"); },
      [](HttpPolicies& p) { return p.setClientCertificatePolicyBlobPEM("CERT", 0, "KEY", 3, "pw"); },
      [](HttpPolicies& p) { return p.setClientCertificatePolicyBlobPEM("CERT", 4, nullptr, 3, "pw"); },
      [](HttpPolicies& p) { return p.setClientCertificatePolicyBlobPEM("CERT", 4, "KEY", 0, "pw"); },
      [](HttpPolicies& p) { return p.setClientCertificatePolicyBlobP12(nullptr, 3, "pw"); },
      [](HttpPolicies& p) { return p.setClientCertificatePolicyBlobP12("P12", 0, "pw"); },
      [](HttpPolicies& p) { return p.setClientCertificatePolicy(SCCP_EnableClientCrt); },  // enable without data
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    HttpPolicies p = WithPemSetup();
    test::LogCapture log;
    EXPECT_FALSE(calls[i](p));
    if (i + 1 < std::size(calls)) ExpectRefused(p, log, "Invalid input blob");
    EXPECT_TRUE(p.getClientCertificate().empty() && p.getClientKeyPassword().empty());
  }
}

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
  EXPECT_EQ(Bytes(p.getClientCertificate()), cert);
  EXPECT_EQ(Bytes(p.getClientKey()), key);
  EXPECT_EQ(p.getClientKeyPassword(), password);
  ASSERT_TRUE(p.setClientCertificatePolicyBlobP12(p.getClientCertificate().data(), p.getClientCertificate().size(),
                                                  p.getClientKeyPassword()));
  EXPECT_EQ(Bytes(p.getClientCertificate()), cert);
  EXPECT_TRUE(p.getClientKey().empty());  // P12 replaces the PEM pair
  EXPECT_EQ(p.getClientKeyPassword(), password);
}

TEST(ClientCertificateBlobTest, DecidingLevelSuppliesTheMaterial) {
  const std::vector<char>* cert = nullptr;
  const std::vector<char>* key = nullptr;
  const std::string* password = nullptr;
  HttpPolicies::ResolveSSLClientCertificateAndKey(nullptr, cert, key, password);
  ASSERT_TRUE(cert && key && password);  // nothing anywhere: empty objects, never null pointers
  EXPECT_TRUE(cert->empty() && key->empty() && password->empty());

  HttpPolicies defaults;
  ASSERT_TRUE(defaults.setClientCertificatePolicyBlobPEM("DCERT", 5, "DKEY", 4, "dpw"));
  SetDefaultPolicies(defaults);
  const HttpPolicies global;
  EXPECT_EQ(HttpPolicies::ResolveSSLClientCertificatePolicy(&global), SCCP_EnableClientCrt);
  HttpPolicies::ResolveSSLClientCertificateAndKey(&global, cert, key, password);
  EXPECT_EQ(Bytes(*cert) + Bytes(*key) + *password, "DCERTDKEYdpw");

  HttpPolicies disabled;
  EXPECT_TRUE(disabled.setClientCertificatePolicy(SCCP_DisableClientCrt));
  EXPECT_EQ(HttpPolicies::ResolveSSLClientCertificatePolicy(&disabled), SCCP_DisableClientCrt);
  HttpPolicies::ResolveSSLClientCertificateAndKey(&disabled, cert, key, password);
  EXPECT_TRUE(cert->empty() && key->empty() && password->empty());

  HttpPolicies own;
  ASSERT_TRUE(own.setClientCertificatePolicyBlobP12("P12", 3, "p12 pass"));
  HttpPolicies::ResolveSSLClientCertificateAndKey(&own, cert, key, password);
  EXPECT_EQ(cert, &own.getClientCertificate());
  EXPECT_TRUE(key->empty());
  EXPECT_EQ(*password, "p12 pass");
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
    Write("cert.pem", certificate_);
    Write("key.pem", key_);
    Write("client.p12", container_);
    Write("empty", "");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  const std::string certificate_ = std::string("-----BEGIN CERTIFICATE-----\r\n\0\xff", 32) + std::string(70000, 'c');
  const std::string key_ = std::string("-----BEGIN PRIVATE KEY-----\n\0k", 30);
  const std::string container_ = std::string("\x30\x82\x00\x00p12", 7);
};

TEST_F(ClientCertificateFileTest, FilesAreReadWhole) {
  HttpPolicies p;
  ASSERT_TRUE(p.setClientCertificatePolicyFilePEM(Path("cert.pem"), Path("key.pem"), "pass"));
  EXPECT_EQ(Bytes(p.getClientCertificate()), certificate_);
  EXPECT_EQ(Bytes(p.getClientKey()), key_);
  EXPECT_EQ(p.getClientKeyPassword(), "pass");
  ASSERT_TRUE(p.setClientCertificatePolicyFileP12(Path("client.p12"), "a pass phrase longer than sixteen"));
  // The pass phrase argument is the string the call wipes first.
  ASSERT_TRUE(p.setClientCertificatePolicyFileP12(Path("client.p12"), p.getClientKeyPassword()));
  EXPECT_EQ(Bytes(p.getClientCertificate()), container_);
  EXPECT_TRUE(p.getClientKey().empty());
  EXPECT_EQ(p.getClientKeyPassword(), "a pass phrase longer than sixteen");
}

TEST_F(ClientCertificateFileTest, UnreadableFilesAreRefusedWithTheirPath) {
  struct Case {
    const char* certificate;  // file names in the test directory; "" stands for the directory itself
    const char* key;          // null: the P12 setter
    const char* message;      // the fixed part; the failing path follows
    const char* failingFile;
  };
  const Case cases[] = {
      {"missing.pem", "key.pem", "fail to open :", "missing.pem"},
      {"cert.pem", "missing.pem", "fail to open : ", "missing.pem"},
      {"", "key.pem", "fail to open :", ""},
      {"empty", "key.pem", "empty file : ", "empty"},
      {"cert.pem", "empty", "empty file : ", "empty"},
      {"missing.p12", nullptr, "fail to open :", "missing.p12"},
      {"empty", nullptr, "empty file : ", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " " + (c.key ? c.key : "(p12)"));
    HttpPolicies p = WithPemSetup();
    test::LogCapture log;
    EXPECT_FALSE(c.key == nullptr ? p.setClientCertificatePolicyFileP12(Path(c.certificate), "pw")
                                  : p.setClientCertificatePolicyFilePEM(Path(c.certificate), Path(c.key), "pw"));
    ExpectRefused(p, log, c.message + Path(c.failingFile));
  }
}

}  // namespace
}  // namespace kx::http
