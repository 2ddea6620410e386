#include <kx/http/HttpPolicies.h>

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kx::http {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

void ExpectNoCertificate(const HttpPolicies& p) {
  EXPECT_EQ(p.getClientCertificatePolicy(), SCCP_GlobalPolicy);
  EXPECT_TRUE(p.getClientCertificate().empty());
  EXPECT_TRUE(p.getClientKey().empty());
  EXPECT_TRUE(p.getClientKeyPassword().empty());
}

// A policy object that already holds a PEM setup, to prove that failures clear it.
HttpPolicies WithPemSetup() {
  HttpPolicies p;
  EXPECT_TRUE(p.setClientCertificatePolicyBlobPEM("OLDCERT", 7, "OLDKEY", 6, "old pass"));
  return p;
}

// --- Blobs ------------------------------------------------------------------------------------------

struct BlobCase {
  const char* name;
  bool p12;
  const char* certificate;
  size_t certificateSize;
  const char* key;
  size_t keySize;
};

constexpr BlobCase kInvalidBlobs[] = {
    {"PemNullCertificate", false, nullptr, 4, "KEY", 3},
    {"PemEmptyCertificate", false, "CERT", 0, "KEY", 3},
    {"PemNullKey", false, "CERT", 4, nullptr, 3},
    {"PemEmptyKey", false, "CERT", 4, "KEY", 0},
    {"P12NullContainer", true, nullptr, 3, nullptr, 0},
    {"P12EmptyContainer", true, "P12", 0, nullptr, 0},
};

class InvalidBlobTest : public testing::TestWithParam<BlobCase> {};

TEST_P(InvalidBlobTest, RefusedWithMessageAndPreviousSetupGone) {
  const BlobCase& c = GetParam();
  HttpPolicies p = WithPemSetup();
  test::LogCapture log;
  const bool ok = c.p12 ? p.setClientCertificatePolicyBlobP12(c.certificate, c.certificateSize, "pw")
                        : p.setClientCertificatePolicyBlobPEM(c.certificate, c.certificateSize, c.key, c.keySize, "pw");
  EXPECT_FALSE(ok);
  ExpectNoCertificate(p);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u) << log.dump();
  EXPECT_EQ(records[0].type, 5);
  EXPECT_EQ(records[0].category, "http");
  EXPECT_EQ(records[0].text, "Invalid input blob");
}

INSTANTIATE_TEST_SUITE_P(ClientCertificates, InvalidBlobTest, testing::ValuesIn(kInvalidBlobs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClientCertificateBlobTest, PemStoresBytesAsGivenAndEnables) {
  HttpPolicies p;
  const std::string cert("-----BEGIN\0\xff\r\n", 14), key("K\0Y", 3);
  ASSERT_TRUE(p.setClientCertificatePolicyBlobPEM(cert.data(), cert.size(), key.data(), key.size(), ""));
  EXPECT_EQ(p.getClientCertificatePolicy(), SCCP_EnableClientCrt);
  EXPECT_EQ(Bytes(p.getClientCertificate()), cert);
  EXPECT_EQ(Bytes(p.getClientKey()), key);
  EXPECT_EQ(p.getClientKeyPassword(), "");  // an empty pass phrase is accepted
}

TEST(ClientCertificateBlobTest, P12ReplacesPemAndResolvesWithEmptyKey) {
  HttpPolicies p = WithPemSetup();
  ASSERT_TRUE(p.setClientCertificatePolicyBlobP12("P12DATA", 7, "p12 pass"));
  EXPECT_EQ(Bytes(p.getClientCertificate()), "P12DATA");
  EXPECT_TRUE(p.getClientKey().empty());
  const std::vector<char>* cert = nullptr;
  const std::vector<char>* key = nullptr;
  const std::string* password = nullptr;
  HttpPolicies::ResolveSSLClientCertificateAndKey(&p, cert, key, password);
  EXPECT_EQ(Bytes(*cert), "P12DATA");
  EXPECT_TRUE(key->empty());
  EXPECT_EQ(*password, "p12 pass");
}

TEST(ClientCertificateBlobTest, OwnMaterialCanBeSetAgain) {
  HttpPolicies p;
  const std::string cert(64, 'C'), key(48, 'K'), password(32, 'P');
  ASSERT_TRUE(p.setClientCertificatePolicyBlobPEM(cert.data(), cert.size(), key.data(), key.size(), password));
  // The arguments point into the buffers the call wipes: they must be copied first.
  ASSERT_TRUE(p.setClientCertificatePolicyBlobPEM(p.getClientCertificate().data(), p.getClientCertificate().size(),
                                                  p.getClientKey().data(), p.getClientKey().size(),
                                                  p.getClientKeyPassword()));
  EXPECT_EQ(Bytes(p.getClientCertificate()), cert);
  EXPECT_EQ(Bytes(p.getClientKey()), key);
  EXPECT_EQ(p.getClientKeyPassword(), password);

  ASSERT_TRUE(p.setClientCertificatePolicyBlobP12(p.getClientCertificate().data(), p.getClientCertificate().size(),
                                                  p.getClientKeyPassword()));
  EXPECT_EQ(Bytes(p.getClientCertificate()), cert);
  EXPECT_EQ(p.getClientKeyPassword(), password);
}

// --- Files ------------------------------------------------------------------------------------------

class ClientCertificateFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kx-client-cert-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Binary content: NUL, 0xFF and CR LF must come back byte for byte.
    certificate_ = std::string("-----BEGIN CERTIFICATE-----\r\n\0\xff", 32) + std::string(70000, 'c');
    key_ = std::string("-----BEGIN PRIVATE KEY-----\n\0k", 30);
    container_ = std::string("\x30\x82\x00\x00p12", 7);
    Write("cert.pem", certificate_);
    Write("key.pem", key_);
    Write("client.p12", container_);
    Write("empty", "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& name, const std::string& content) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::string certificate_, key_, container_;
};

TEST_F(ClientCertificateFileTest, PemFilesAreReadWhole) {
  HttpPolicies p;
  ASSERT_TRUE(p.setClientCertificatePolicyFilePEM(Path("cert.pem"), Path("key.pem"), "pass"));
  EXPECT_EQ(p.getClientCertificatePolicy(), SCCP_EnableClientCrt);
  EXPECT_EQ(Bytes(p.getClientCertificate()), certificate_);
  EXPECT_EQ(Bytes(p.getClientKey()), key_);
  EXPECT_EQ(p.getClientKeyPassword(), "pass");
}

TEST_F(ClientCertificateFileTest, P12FileIsReadWholeAndOwnPassphraseKept) {
  HttpPolicies p;
  ASSERT_TRUE(p.setClientCertificatePolicyFileP12(Path("client.p12"), "a pass phrase longer than sixteen"));
  EXPECT_EQ(Bytes(p.getClientCertificate()), container_);
  EXPECT_TRUE(p.getClientKey().empty());
  // The pass phrase argument is the string the call wipes first.
  ASSERT_TRUE(p.setClientCertificatePolicyFileP12(Path("client.p12"), p.getClientKeyPassword()));
  EXPECT_EQ(p.getClientKeyPassword(), "a pass phrase longer than sixteen");
}

struct FileFailureCase {
  const char* name;
  const char* certificate;  // file names in the test directory; "" stands for the directory itself
  const char* key;          // null: the P12 setter
  const char* message;      // the fixed part; the failing path follows
  const char* failingFile;
};

constexpr FileFailureCase kFileFailures[] = {
    {"PemMissingCertificate", "missing.pem", "key.pem", "fail to open :", "missing.pem"},
    {"PemMissingKey", "cert.pem", "missing.pem", "fail to open : ", "missing.pem"},
    {"PemCertificateIsDirectory", "", "key.pem", "fail to open :", ""},
    {"PemEmptyCertificate", "empty", "key.pem", "empty file : ", "empty"},
    {"PemEmptyKey", "cert.pem", "empty", "empty file : ", "empty"},
    {"P12Missing", "missing.p12", nullptr, "fail to open :", "missing.p12"},
    {"P12Empty", "empty", nullptr, "empty file : ", "empty"},
};

class ClientCertificateFileFailureTest : public ClientCertificateFileTest,
                                         public testing::WithParamInterface<FileFailureCase> {};

TEST_P(ClientCertificateFileFailureTest, OneExactMessageAndNoCertificateLeft) {
  const FileFailureCase& c = GetParam();
  HttpPolicies p = WithPemSetup();
  test::LogCapture log;
  const bool ok = c.key == nullptr ? p.setClientCertificatePolicyFileP12(Path(c.certificate), "pw")
                                   : p.setClientCertificatePolicyFilePEM(Path(c.certificate), Path(c.key), "pw");
  EXPECT_FALSE(ok);
  ExpectNoCertificate(p);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u) << log.dump();
  EXPECT_EQ(records[0].type, 5);
  EXPECT_EQ(records[0].category, "http");
  EXPECT_EQ(records[0].text, c.message + Path(c.failingFile));
}

INSTANTIATE_TEST_SUITE_P(ClientCertificates, ClientCertificateFileFailureTest, testing::ValuesIn(kFileFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kx::http
