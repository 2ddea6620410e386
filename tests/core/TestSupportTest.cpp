// Proves the shared test scaffolding with plain libcurl before any transfer test relies on it: the loopback
// server (plain, TLS, client certificates, IPv6), tinyproxy, the fault server and the log capture.
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/RawTcpFaultServer.h"
#include "support/TestCertificates.h"
#include "support/TinyProxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kx::test::LoopbackHttpServer;
using kx::test::LoopbackHttpServerOptions;
using kx::test::RawTcpFaultServer;
using kx::test::TestCertificates;
using Tls = LoopbackHttpServerOptions::Tls;

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
  std::string error;
};

size_t AppendTo(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct UploadSource {
  std::string data;
  size_t offset = 0;
};

size_t ReadFrom(char* buffer, size_t size, size_t count, void* in) {
  auto* source = static_cast<UploadSource*>(in);
  size_t n = std::min(size * count, source->data.size() - source->offset);
  source->data.copy(buffer, n, source->offset);
  source->offset += n;
  return n;
}

curl_blob Blob(const std::string& bytes) {
  return curl_blob{const_cast<char*>(bytes.data()), bytes.size(), CURL_BLOB_COPY};
}

// One easy handle, kept across perform() calls so keep-alive reuse can be observed.
class Easy {
 public:
  Easy() : handle_(curl_easy_init()) {
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_PROXY, "");  // the environment's proxy must not interfere
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 30L);  // a broken fixture fails instead of hanging
  }
  ~Easy() { curl_easy_cleanup(handle_); }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  template <class T>
  Easy& set(CURLoption option, T value) {
    EXPECT_EQ(curl_easy_setopt(handle_, option, value), CURLE_OK) << "option " << option;
    return *this;
  }
  CURL* get() const { return handle_; }

  Reply perform(const std::string& url) {
    Reply reply;
    char error[CURL_ERROR_SIZE] = {};
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_WRITEFUNCTION, AppendTo);
    set(CURLOPT_WRITEDATA, &reply.body);
    set(CURLOPT_HEADERFUNCTION, AppendTo);
    set(CURLOPT_HEADERDATA, &reply.headers);
    set(CURLOPT_ERRORBUFFER, error);
    reply.code = curl_easy_perform(handle_);
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply.status);
    set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    reply.error = error;
    return reply;
  }

 private:
  CURL* handle_;
};

std::string Describe(const Reply& reply) {
  return std::string(curl_easy_strerror(reply.code)) + " / " + reply.error + " / status " +
         std::to_string(reply.status);
}

class TestSupportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
};

// ---------------------------------------------------------------------------------------------------------
// Plain HTTP

TEST_F(TestSupportTest, EchoShowsMethodTargetHeadersAndRecordsTheRequest) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning()) << server.startError();
  Easy easy;
  curl_slist* headers = curl_slist_append(nullptr, "X-Probe: one");
  headers = curl_slist_append(headers, "X-Probe: two");
  easy.set(CURLOPT_HTTPHEADER, headers);
  Reply reply = easy.perform(server.url("/echo?a=1&b=%20"));
  curl_slist_free_all(headers);

  ASSERT_EQ(reply.code, CURLE_OK) << Describe(reply);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.substr(0, reply.body.find('\n') + 1), "GET /echo?a=1&b=%20\n");
  EXPECT_NE(reply.body.find("\nX-Probe: one\nX-Probe: two\n"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("REMOTE_ADDR"), std::string::npos) << "cpp-httplib's pseudo headers leak";

  ASSERT_EQ(server.requestCount(), 1u);
  auto request = server.lastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/echo?a=1&b=%20");
  EXPECT_EQ(request.path, "/echo");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_EQ(request.headerValues("x-probe"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_FALSE(request.hasHeader("REMOTE_PORT"));
  EXPECT_EQ(request.remoteAddress, "127.0.0.1");
  EXPECT_GT(request.remotePort, 0);
  EXPECT_EQ(request.connectionId, 1u);
  EXPECT_FALSE(request.tls);
}

TEST_F(TestSupportTest, KeepAliveRequestsShareAConnectionUntilTheServerClosesIt) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning()) << server.startError();
  Easy easy;
  ASSERT_EQ(easy.perform(server.url("/bytes/10")).code, CURLE_OK);
  ASSERT_EQ(easy.perform(server.url("/bytes/10")).code, CURLE_OK);
  EXPECT_EQ(server.acceptedConnections(), 1u);
  EXPECT_EQ(server.openConnections(), 1u);

  EXPECT_EQ(server.closeConnections(), 1u);
  Reply third = easy.perform(server.url("/bytes/10"));
  ASSERT_EQ(third.code, CURLE_OK) << Describe(third);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connectionId, 1u);
  EXPECT_EQ(requests[1].connectionId, 1u);
  EXPECT_EQ(requests[1].indexOnConnection, 1u);
  EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
  EXPECT_EQ(requests[2].connectionId, 2u);
  EXPECT_EQ(requests[2].indexOnConnection, 0u);
  EXPECT_EQ(server.acceptedConnections(), 2u);
}

TEST_F(TestSupportTest, ScriptedRoutesGetCapturesAndTheNewestRegistrationWins) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning()) << server.startError();
  server.Get("/items/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("old " + req.matches[1].str(), "text/plain");
  });
  server.Get("/items/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("item " + req.matches[1].str(), "text/plain");
  });
  server.Any("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("mine", "text/plain"); });
  Easy easy;
  EXPECT_EQ(easy.perform(server.url("/items/42")).body, "item 42");
  EXPECT_EQ(easy.perform(server.url("/echo")).body, "mine");
  Reply missing = easy.perform(server.url("/nowhere"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found\n");

  server.clearRoutes();
  EXPECT_EQ(easy.perform(server.url("/items/42")).status, 404);
  EXPECT_EQ(easy.perform(server.url("/echo")).body.rfind("GET /echo\n", 0), 0u);
}

TEST_F(TestSupportTest, PatternBytesAreOffsetMarkersThatRevealCutsAndShifts) {
  EXPECT_EQ(LoopbackHttpServer::PatternBytes(32), "000000000000000\n000000000000016\n");
  EXPECT_EQ(LoopbackHttpServer::PatternBytes(20, 10), LoopbackHttpServer::PatternBytes(30).substr(10));
  EXPECT_EQ(LoopbackHttpServer::PatternBytes(0), "");
  EXPECT_NE(LoopbackHttpServer::PatternBytes(16, 4096), LoopbackHttpServer::PatternBytes(16, 0));
}

TEST_F(TestSupportTest, ErrorStatusesCarryTheirBodies) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning()) << server.startError();
  Easy easy;
  Reply large = easy.perform(server.url("/status/500?size=10000"));
  ASSERT_EQ(large.code, CURLE_OK) << Describe(large);
  EXPECT_EQ(large.status, 500);
  EXPECT_EQ(large.body, LoopbackHttpServer::PatternBytes(10000));

  Reply small = easy.perform(server.url("/status/404"));
  EXPECT_EQ(small.status, 404);
  EXPECT_EQ(small.body, "status 404\n");
}

TEST_F(TestSupportTest, RedirectChainsAreFollowedHopByHop) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning()) << server.startError();
  Easy easy;
  easy.set(CURLOPT_FOLLOWLOCATION, 1L);
  Reply reply = easy.perform(server.url("/redirect/3?status=307"));
  ASSERT_EQ(reply.code, CURLE_OK) << Describe(reply);
  EXPECT_EQ(reply.body, "redirect chain end\n");
  long redirects = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
  EXPECT_EQ(redirects, 3);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].target, "/redirect/2?status=307");
  EXPECT_EQ(requests[3].target, "/redirect/0?status=307");

  // Across servers: a chain that leaves for another origin.
  LoopbackHttpServer other;
  ASSERT_TRUE(other.isRunning()) << other.startError();
  Reply away = easy.perform(server.url("/redirect-to?url=" + other.url("/bytes/5")));
  ASSERT_EQ(away.code, CURLE_OK) << Describe(away);
  EXPECT_EQ(away.body, LoopbackHttpServer::PatternBytes(5));
  EXPECT_EQ(other.requestCount(), 1u);
}

TEST_F(TestSupportTest, HeadSendsHeadersOnly) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning()) << server.startError();
  Easy easy;
  easy.set(CURLOPT_NOBODY, 1L);
  Reply reply = easy.perform(server.url("/bytes/100"));
  ASSERT_EQ(reply.code, CURLE_OK) << Describe(reply);
  EXPECT_EQ(reply.body, "");
  EXPECT_NE(reply.headers.find("Content-Length: 100\r\n"), std::string::npos) << reply.headers;
  EXPECT_EQ(server.lastRequest().method, "HEAD");
}

TEST_F(TestSupportTest, RepeatedResponseHeadersAreSentInOrder) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning()) << server.startError();
  Easy easy;
  Reply reply = easy.perform(server.url("/response-headers?X-Multi=1&X-Multi=2"));
  EXPECT_NE(reply.headers.find("X-Multi: 1\r\nX-Multi: 2\r\n"), std::string::npos) << reply.headers;
}

// Request bodies for every method, sent the ways libcurl sends them. The follow-up request on the same
// connection proves the body was consumed exactly (a leftover byte would corrupt the next request).
struct BodyCase {
  const char* name;
  const char* method;
  bool upload;   // CURLOPT_UPLOAD with a reader (else POSTFIELDS)
  bool sized;    // the size is announced (Content-Length) rather than sent chunked
  size_t bytes;
};
constexpr BodyCase kBodyCases[] = {
    {"PostFields", "POST", false, true, 1000},
    {"PutSized", "PUT", true, true, 70000},
    {"PutChunked", "PUT", true, false, 5000},
    {"DeleteWithBody", "DELETE", false, true, 300},
    {"GetWithSizedBody", "GET", true, true, 3000},
    {"GetWithChunkedBody", "GET", true, false, 40000},
    {"GetWithEmptyBody", "GET", true, true, 0},
};

class RequestBodyTest : public TestSupportTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(RequestBodyTest, ServerReceivesTheExactBody) {
  const BodyCase& c = GetParam();
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning()) << server.startError();
  const std::string body = LoopbackHttpServer::PatternBytes(c.bytes);
  UploadSource source{body, 0};
  Easy easy;
  easy.set(CURLOPT_CUSTOMREQUEST, c.method);
  // Unanswered, "Expect: 100-continue" would now stall the upload past the overall time-out.
  easy.set(CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L).set(CURLOPT_TIMEOUT, 20L);
  if (c.upload) {
    easy.set(CURLOPT_UPLOAD, 1L).set(CURLOPT_READFUNCTION, ReadFrom).set(CURLOPT_READDATA, &source);
    if (c.sized) easy.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    easy.set(CURLOPT_POSTFIELDS, body.c_str()).set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  Reply reply = easy.perform(server.url("/echo/body"));
  ASSERT_EQ(reply.code, CURLE_OK) << Describe(reply);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, body);
  auto request = server.lastRequest();
  EXPECT_EQ(request.method, c.method);
  EXPECT_EQ(request.body, body);
  if (c.upload && c.bytes > 0) {
    EXPECT_EQ(request.header("Expect"), "100-continue");
  }

  Easy& again = easy.set(CURLOPT_UPLOAD, 0L).set(CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  again.set(CURLOPT_HTTPGET, 1L);
  Reply next = again.perform(server.url("/bytes/7"));
  ASSERT_EQ(next.code, CURLE_OK) << Describe(next);
  EXPECT_EQ(next.body, LoopbackHttpServer::PatternBytes(7));
  EXPECT_EQ(server.lastRequest().connectionId, request.connectionId);
}

INSTANTIATE_TEST_SUITE_P(LoopbackHttpServer, RequestBodyTest, testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// What the pool tests will lean on: parallel keep-alive clients each keep their own connection, no
// request is lost, and the server gives every descriptor back.
TEST_F(TestSupportTest, ConcurrentKeepAliveClientsEachKeepOneConnection) {
  const size_t descriptorsBefore = OpenDescriptors();
  {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isRunning()) << server.startError();
    constexpr int kThreads = 4, kRequests = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
      clients.emplace_back([&] {
        Easy easy;
        for (int i = 0; i < kRequests; ++i) {
          Reply reply = easy.perform(server.url("/bytes/64"));
          if (reply.code != CURLE_OK || reply.body != LoopbackHttpServer::PatternBytes(64)) ++failures;
        }
      });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server.requestCount(), static_cast<size_t>(kThreads * kRequests));
    EXPECT_EQ(server.acceptedConnections(), static_cast<uint64_t>(kThreads));
  }
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST_F(TestSupportTest, Ipv6ServerListensOnLoopbackSix) {
  LoopbackHttpServerOptions options;
  options.ipv6 = true;
  LoopbackHttpServer server(options);
  ASSERT_TRUE(server.isRunning()) << server.startError();
  EXPECT_EQ(server.baseUrl(), "http://[::1]:" + std::to_string(server.port()));
  Easy easy;
  Reply reply = easy.perform(server.url("/bytes/3"));
  ASSERT_EQ(reply.code, CURLE_OK) << Describe(reply);
  EXPECT_EQ(server.lastRequest().remoteAddress, "::1");
}

// A transfer cancelled from another thread while the server trickles, over HTTP and HTTPS: the server
// then writes to a socket the client closed (SIGPIPE left at its default must not kill the process), and
// its destructor must not wait for the trickle to finish.
TEST_F(TestSupportTest, SlowTrickleIsCancelledFromAnotherThread) {
  struct sigaction pipeBefore {};
  sigaction(SIGPIPE, nullptr, &pipeBefore);
  for (Tls tls : {Tls::kOff, Tls::kOn}) {
    SCOPED_TRACE(tls == Tls::kOff ? "http" : "https");
    LoopbackHttpServerOptions options;
    options.tls = tls;
    auto server = std::make_unique<LoopbackHttpServer>(options);
    ASSERT_TRUE(server->isRunning()) << server->startError();
    struct sigaction pipeNow {};
    sigaction(SIGPIPE, nullptr, &pipeNow);
    EXPECT_EQ(pipeNow.sa_handler, pipeBefore.sa_handler) << "the server changed the process's SIGPIPE handling";

    std::atomic<bool> cancel{false};
    Easy easy;
    easy.set(CURLOPT_CAINFO, TestCertificates::Shared().caCertificatePath().c_str());
    easy.set(CURLOPT_NOPROGRESS, 0L);
    easy.set(CURLOPT_XFERINFODATA, &cancel);
    easy.set(CURLOPT_XFERINFOFUNCTION, +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
      return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
    });
    std::thread canceller([&] {
      EXPECT_TRUE(server->waitForRequests(1, std::chrono::seconds(10)));
      cancel = true;
    });
    Reply reply = easy.perform(server->urlWithHost("localhost", "/slow?bytes=100000&chunk=10&intervalMs=20"));
    canceller.join();
    EXPECT_EQ(reply.code, CURLE_ABORTED_BY_CALLBACK) << Describe(reply);
    EXPECT_LT(reply.body.size(), 100000u);
    EXPECT_EQ(reply.body, LoopbackHttpServer::PatternBytes(reply.body.size()));

    auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
}

TEST_F(TestSupportTest, DestructorDoesNotWaitForIdleKeepAliveClients) {
  LoopbackHttpServerOptions options;
  options.keepAliveTimeout = std::chrono::seconds(60);
  auto server = std::make_unique<LoopbackHttpServer>(options);
  ASSERT_TRUE(server->isRunning()) << server->startError();
  Easy easy;  // keeps its connection open past the server's life
  ASSERT_EQ(easy.perform(server->url("/bytes/1")).code, CURLE_OK);
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// ---------------------------------------------------------------------------------------------------------
// TLS

TEST_F(TestSupportTest, CertificateFilesMatchTheMaterialInMemory) {
  const auto& pki = TestCertificates::Shared();
  EXPECT_EQ(&pki, &TestCertificates::Shared());
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  EXPECT_EQ(read(pki.caCertificatePath()), pki.caCertificatePem());
  EXPECT_EQ(read(pki.clientKeyEncryptedPath()), pki.clientKeyEncryptedPem());
  EXPECT_EQ(read(pki.clientP12Path()), pki.clientP12());
  EXPECT_EQ(pki.clientKeyEncryptedPem().rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(pki.clientKeyPem().rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_NE(pki.clientP12(), pki.clientP12EmptyPassphrase());
}

struct HostCase {
  const char* name;
  bool ipv6;
  const char* host;  // nullptr: the server's own literal
};
constexpr HostCase kVerifiedHosts[] = {
    {"LocalhostName", false, "localhost"},
    {"Ipv4Literal", false, nullptr},
    {"Ipv6Literal", true, nullptr},
};

class TlsHostTest : public TestSupportTest, public testing::WithParamInterface<HostCase> {};

TEST_P(TlsHostTest, ServerCertificateVerifiesAgainstTheTestCa) {
  LoopbackHttpServerOptions options;
  options.tls = Tls::kOn;
  options.ipv6 = GetParam().ipv6;
  LoopbackHttpServer server(options);
  ASSERT_TRUE(server.isRunning()) << server.startError();
  const std::string url = GetParam().host ? server.urlWithHost(GetParam().host, "/bytes/4") : server.url("/bytes/4");
  Easy easy;
  easy.set(CURLOPT_CAINFO, TestCertificates::Shared().caCertificatePath().c_str());
  easy.set(CURLOPT_SSL_VERIFYPEER, 1L).set(CURLOPT_SSL_VERIFYHOST, 2L);
  Reply reply = easy.perform(url);
  ASSERT_EQ(reply.code, CURLE_OK) << Describe(reply);
  EXPECT_EQ(reply.body, LoopbackHttpServer::PatternBytes(4));
  EXPECT_TRUE(server.lastRequest().tls);
  EXPECT_EQ(server.lastRequest().clientCertificateSubject, "");
}

INSTANTIATE_TEST_SUITE_P(LoopbackHttpServer, TlsHostTest, testing::ValuesIn(kVerifiedHosts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TestSupportTest, WrongNameCertificateFailsHostVerificationOnly) {
  LoopbackHttpServerOptions options;
  options.tls = Tls::kOn;
  options.wrongNameCertificate = true;
  LoopbackHttpServer server(options);
  ASSERT_TRUE(server.isRunning()) << server.startError();
  Easy easy;
  easy.set(CURLOPT_CAINFO, TestCertificates::Shared().caCertificatePath().c_str());
  Reply refused = easy.perform(server.urlWithHost("localhost", "/bytes/1"));
  EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION) << Describe(refused);
  EXPECT_EQ(server.requestCount(), 0u);

  easy.set(CURLOPT_SSL_VERIFYHOST, 0L);  // the chain itself is sound
  Reply accepted = easy.perform(server.urlWithHost("localhost", "/bytes/1"));
  EXPECT_EQ(accepted.code, CURLE_OK) << Describe(accepted);
}

TEST_F(TestSupportTest, UnknownCaFailsPeerVerification) {
  LoopbackHttpServerOptions options;
  options.tls = Tls::kOn;
  LoopbackHttpServer server(options);
  ASSERT_TRUE(server.isRunning()) << server.startError();
  Easy easy;  // the system's CA bundle does not know the test CA
  Reply reply = easy.perform(server.urlWithHost("localhost", "/bytes/1"));
  EXPECT_EQ(reply.code, CURLE_PEER_FAILED_VERIFICATION) << Describe(reply);
}

// Client certificates as the library hands them to libcurl: PEM and PKCS#12, from files and from memory.
enum class ClientCredential { kNone, kPemFiles, kPemBlobs, kEncryptedPemBlobs, kP12Blob, kP12File, kP12EmptyPassphrase, kUntrusted };
struct ClientCertCase {
  const char* name;
  ClientCredential credential;
  bool accepted;
};
constexpr ClientCertCase kClientCertCases[] = {
    {"PemFiles", ClientCredential::kPemFiles, true},
    {"PemBlobs", ClientCredential::kPemBlobs, true},
    {"EncryptedPemBlobs", ClientCredential::kEncryptedPemBlobs, true},
    {"P12Blob", ClientCredential::kP12Blob, true},
    {"P12File", ClientCredential::kP12File, true},
    {"P12EmptyPassphrase", ClientCredential::kP12EmptyPassphrase, true},
    {"NoCertificate", ClientCredential::kNone, false},
    {"UntrustedIssuer", ClientCredential::kUntrusted, false},
};

class ClientCertificateTest : public TestSupportTest, public testing::WithParamInterface<ClientCertCase> {};

TEST_P(ClientCertificateTest, RequiredClientCertificateIsCheckedAgainstTheTestCa) {
  const auto& pki = TestCertificates::Shared();
  LoopbackHttpServerOptions options;
  options.tls = Tls::kRequireClientCertificate;
  LoopbackHttpServer server(options);
  ASSERT_TRUE(server.isRunning()) << server.startError();

  Easy easy;
  easy.set(CURLOPT_CAINFO, pki.caCertificatePath().c_str());
  curl_blob cert{}, key{};
  switch (GetParam().credential) {
    case ClientCredential::kNone:
      break;
    case ClientCredential::kPemFiles:
      easy.set(CURLOPT_SSLCERT, pki.clientCertificatePath().c_str()).set(CURLOPT_SSLKEY, pki.clientKeyPath().c_str());
      break;
    case ClientCredential::kPemBlobs:
      cert = Blob(pki.clientCertificatePem());
      key = Blob(pki.clientKeyPem());
      easy.set(CURLOPT_SSLCERT_BLOB, &cert).set(CURLOPT_SSLCERTTYPE, "PEM");
      easy.set(CURLOPT_SSLKEY_BLOB, &key).set(CURLOPT_SSLKEYTYPE, "PEM");
      break;
    case ClientCredential::kEncryptedPemBlobs:
      cert = Blob(pki.clientCertificatePem());
      key = Blob(pki.clientKeyEncryptedPem());
      easy.set(CURLOPT_SSLCERT_BLOB, &cert).set(CURLOPT_SSLCERTTYPE, "PEM");
      easy.set(CURLOPT_SSLKEY_BLOB, &key).set(CURLOPT_SSLKEYTYPE, "PEM");
      easy.set(CURLOPT_KEYPASSWD, TestCertificates::kPassphrase);
      break;
    case ClientCredential::kP12Blob:
      cert = Blob(pki.clientP12());
      easy.set(CURLOPT_SSLCERT_BLOB, &cert).set(CURLOPT_SSLCERTTYPE, "P12");
      easy.set(CURLOPT_KEYPASSWD, TestCertificates::kPassphrase);
      break;
    case ClientCredential::kP12File:
      easy.set(CURLOPT_SSLCERT, pki.clientP12Path().c_str()).set(CURLOPT_SSLCERTTYPE, "P12");
      easy.set(CURLOPT_KEYPASSWD, TestCertificates::kPassphrase);
      break;
    case ClientCredential::kP12EmptyPassphrase:
      cert = Blob(pki.clientP12EmptyPassphrase());
      easy.set(CURLOPT_SSLCERT_BLOB, &cert).set(CURLOPT_SSLCERTTYPE, "P12");
      break;
    case ClientCredential::kUntrusted:
      cert = Blob(pki.untrustedClientCertificatePem());
      key = Blob(pki.untrustedClientKeyPem());
      easy.set(CURLOPT_SSLCERT_BLOB, &cert).set(CURLOPT_SSLCERTTYPE, "PEM");
      easy.set(CURLOPT_SSLKEY_BLOB, &key).set(CURLOPT_SSLKEYTYPE, "PEM");
      break;
  }
  Reply reply = easy.perform(server.urlWithHost("localhost", "/bytes/2"));
  if (GetParam().accepted) {
    ASSERT_EQ(reply.code, CURLE_OK) << Describe(reply);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().clientCertificateSubject, TestCertificates::kClientSubject);
  } else {
    EXPECT_NE(reply.code, CURLE_OK);
    EXPECT_EQ(server.requestCount(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(LoopbackHttpServer, ClientCertificateTest, testing::ValuesIn(kClientCertCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------
// Proxy

TEST_F(TestSupportTest, RequestThroughTinyproxyCarriesItsMarks) {
  kx::test::TinyProxy proxy;
  if (!proxy.isAvailable()) GTEST_SKIP() << proxy.skipReason();
  ASSERT_TRUE(proxy.isRunning()) << proxy.startError();
  LoopbackHttpServer server;
  ASSERT_TRUE(server.isRunning()) << server.startError();

  Easy easy;
  easy.set(CURLOPT_PROXY, proxy.url().c_str()).set(CURLOPT_NOPROXY, "");
  Reply reply = easy.perform(server.url("/bytes/9"));
  ASSERT_EQ(reply.code, CURLE_OK) << Describe(reply) << "\n" << proxy.log();
  EXPECT_EQ(reply.body, LoopbackHttpServer::PatternBytes(9));
  auto request = server.lastRequest();
  EXPECT_NE(request.header("Via").find(kx::test::TinyProxy::kViaName), std::string::npos) << request.header("Via");
  EXPECT_EQ(request.header(kx::test::TinyProxy::kMarkerHeader), kx::test::TinyProxy::kMarkerValue);

  // Without the proxy the same request carries neither mark.
  Easy direct;
  ASSERT_EQ(direct.perform(server.url("/bytes/9")).code, CURLE_OK);
  EXPECT_FALSE(server.lastRequest().hasHeader("Via"));
  EXPECT_FALSE(server.lastRequest().hasHeader(kx::test::TinyProxy::kMarkerHeader));
}

TEST_F(TestSupportTest, TinyproxyTunnelsHttps) {
  kx::test::TinyProxy proxy;
  if (!proxy.isAvailable()) GTEST_SKIP() << proxy.skipReason();
  ASSERT_TRUE(proxy.isRunning()) << proxy.startError();
  LoopbackHttpServerOptions options;
  options.tls = Tls::kOn;
  LoopbackHttpServer server(options);
  ASSERT_TRUE(server.isRunning()) << server.startError();

  Easy easy;
  easy.set(CURLOPT_PROXY, proxy.url().c_str()).set(CURLOPT_NOPROXY, "");
  easy.set(CURLOPT_CAINFO, TestCertificates::Shared().caCertificatePath().c_str());
  Reply reply = easy.perform(server.urlWithHost("localhost", "/bytes/9"));
  ASSERT_EQ(reply.code, CURLE_OK) << Describe(reply) << "\n" << proxy.log();
  EXPECT_NE(proxy.log().find("CONNECT localhost:" + std::to_string(server.port())), std::string::npos) << proxy.log();
}

// ---------------------------------------------------------------------------------------------------------
// Faults

struct FaultCase {
  const char* name;
  RawTcpFaultServer::Mode mode;
  CURLcode expected;
};
constexpr FaultCase kFaultCases[] = {
    {"Refuse", RawTcpFaultServer::Mode::kRefuse, CURLE_COULDNT_CONNECT},
    {"AcceptAndClose", RawTcpFaultServer::Mode::kAcceptAndClose, CURLE_GOT_NOTHING},
    {"ResetAfterRequest", RawTcpFaultServer::Mode::kResetAfterRequest, CURLE_RECV_ERROR},
    {"PartialResponse", RawTcpFaultServer::Mode::kPartialResponse, CURLE_PARTIAL_FILE},
    {"Stall", RawTcpFaultServer::Mode::kStall, CURLE_OPERATION_TIMEDOUT},
    {"StallAfterPartialResponse", RawTcpFaultServer::Mode::kStallAfterPartialResponse, CURLE_OPERATION_TIMEDOUT},
};

class FaultServerTest : public TestSupportTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultServerTest, ClientSeesTheExpectedFailure) {
  RawTcpFaultServer server(GetParam().mode);
  ASSERT_TRUE(server.isRunning()) << server.startError();
  Easy easy;
  // libcurl averages the speed over its last 5 s: a limit above the canned burst's rate makes the stall
  // count from the first second.
  easy.set(CURLOPT_LOW_SPEED_LIMIT, 100L).set(CURLOPT_LOW_SPEED_TIME, 1L);
  Reply reply = easy.perform(server.url("/fault"));
  EXPECT_EQ(reply.code, GetParam().expected) << Describe(reply);
  if (GetParam().mode == RawTcpFaultServer::Mode::kRefuse) {
    EXPECT_EQ(server.acceptedConnections(), 0u);
  } else {
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(5)));
    EXPECT_EQ(server.requestHeads()[0].rfind("GET /fault HTTP/1.1\r\n", 0), 0u) << server.requestHeads()[0];
  }
}

INSTANTIATE_TEST_SUITE_P(RawTcpFaultServer, FaultServerTest, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TestSupportTest, StalledConnectionsDoNotDelayTheFaultServerDestructor) {
  auto server = std::make_unique<RawTcpFaultServer>(RawTcpFaultServer::Mode::kStall);
  ASSERT_TRUE(server->isRunning()) << server->startError();
  std::thread client([url = server->url("/")] {
    Easy easy;
    easy.set(CURLOPT_TIMEOUT, 20L);
    EXPECT_NE(easy.perform(url).code, CURLE_OK);
  });
  ASSERT_TRUE(server->waitForRequests(1, std::chrono::seconds(5)));
  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  client.join();
}

// ---------------------------------------------------------------------------------------------------------
// Log capture

TEST_F(TestSupportTest, LogCaptureKeepsExactTextsFromAllThreadsAndRestoresFlags) {
  const bool verboseBefore = kx::kxLog::isVerbose();
  {
    kx::test::LogCapture log(!verboseBefore);
    EXPECT_EQ(kx::kxLog::isVerbose(), !verboseBefore);
    kx::kxLog::log(5, "http", "Http GET error ");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 100; ++i) kx::kxLog::log(4, "curl", "thread " + std::to_string(t));
      });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_TRUE(log.contains("Http GET error "));
    EXPECT_FALSE(log.contains("Http GET error"));  // exact, the trailing blank counts
    EXPECT_TRUE(log.containsFragment("GET error"));
    EXPECT_EQ(log.texts("http"), std::vector<std::string>{"Http GET error "});
    EXPECT_EQ(log.count("thread 3"), 100u);
    EXPECT_EQ(log.records().size(), 401u);
    EXPECT_EQ(log.records()[0].type, 5);
    log.clear();
    EXPECT_TRUE(log.texts().empty());
  }
  EXPECT_EQ(kx::kxLog::isVerbose(), verboseBefore);
}

}  // namespace
