/*
 * Sends real requests through HttpClient and the curl transport to two loopback servers, one plain
 * and one TLS, and checks what arrives there and what the finished HttpTask reports. A builder's
 * Send yields a task, Wait blocks until it ends, and state, error code, response and metrics are
 * read after that. The /echo path returns the request as JSON, which ParseEcho turns back into
 * fields, so tests see the request from the server's side. The servers, certificates and directory
 * are built once for the suite, while the process-wide TLS settings are put back before each test.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/base/CurlHttpTransport.h"
#include "engine/base/HttpClient.h"
#include "engine/base/PlatformUtils.h"
#include "engine/base/TextEncoding.h"
#include "engine/base/tests/support/TestHttpServer.h"
#include "engine/base/tests/support/TestSupport.h"
#include "testing/TestKit.h"

namespace avbase::network {
namespace {

using testkit::TempDir;
using zanfo_test::TestHttpServer;
using zanfo_test::TestPki;

// A request as the server saw it. Headers are kept as a list of pairs, not a map, so a name sent
// twice stays visible and a test can tell one value from two.
struct Echo {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The values of a header, compared without regard to case as HTTP does.
    std::vector<std::string> Values(const std::string& name) const {
        // The result is empty when the header did not arrive, which is how tests prove that a
        // header was dropped.
        std::vector<std::string> out;
        for (const auto& [k, v] : headers) {
            if (util::EqualsIgnoreCase(k, name)) out.push_back(v);
        }
        return out;
    }
};

// Unreadable input, or JSON that is not an object, gives an empty Echo, so the caller's
// comparisons fail rather than the parser. An object is expected to carry method, path, headers
// and body. The body travels as Base64 because the tests send bytes such as NUL and 0xff, which a
// JSON string cannot carry as they are.
Echo ParseEcho(const std::string& json) {
    Echo e;
    rapidjson::Document d;
    d.Parse(json.c_str(), json.size());
    if (d.HasParseError() || !d.IsObject()) return e;
    e.method = d["method"].GetString();
    e.path = d["path"].GetString();
    for (const auto& h : d["headers"].GetArray())
        e.headers.emplace_back(h[0].GetString(), h[1].GetString());
    e.body = util::Base64Decode(d["body"].GetString());
    return e;
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays zero from the initializer, which makes bind pick a free one.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    // Reads back the port that bind chose, in network byte order. Since listen is never called and
    // the socket is closed before returning, a connection to that port finds no listener.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Static members hold what is costly to make, so certificates and servers are created once and
// shared by the tests. Tests therefore must not leave the servers in a changed state; the TLS
// settings are the one thing a test may change, because SetUp restores them.
class HttpClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Proxy variables in the environment would make libcurl send loopback requests to a proxy,
        // so they go before the first request.
        zanfo_test::ClearProxyEnvironment();
        dir_ = new TempDir();
        pki_ = new TestPki(dir_->path());
        plain_ = new TestHttpServer();
        // Without certificates there is no TLS server and tls_ stays null. SetUp checks pki_->ok
        // and tls_ before a test body can use the pointer.
        if (pki_->ok) tls_ = new TestHttpServer(pki_->server_cert, pki_->server_key);
        CurlHttpTransport::SetTlsSettings({pki_->ca_file, ""});
    }
    static void TearDownTestSuite() {
        CurlHttpTransport::SetTlsSettings({});
        // Goes in reverse order of creation: the servers before the certificates they were given,
        // and the directory last because the certificates were made under its path. Deleting a
        // null tls_ does nothing.
        delete tls_;
        delete plain_;
        delete pki_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(pki_->ok) << "the openssl tool could not make the test authorities";
        ASSERT_TRUE(plain_->ok());
        ASSERT_TRUE(tls_ && tls_->ok());
        // Set again for each test because ServerCertificatesAreAlwaysVerified leaves other
        // authorities in place, and every later TLS request would then be refused.
        CurlHttpTransport::SetTlsSettings({pki_->ca_file, ""});
    }

    // Sends a GET through the shared client and blocks until it ends, so callers can read the
    // outcome at once. Both time-outs are in seconds. The result is null if Send gave no task.
    static std::shared_ptr<HttpTask> Get(const std::string& url, int32_t connect = 10,
                                         int32_t read = 10) {
        auto task = HttpClient::GetInstance()
                        ->CreateRequest(kHttpGet, url)
                        ->SetConnectTimeout(connect)
                        .SetReadTimeout(read)
                        .Send();
        if (task) task->Wait();
        return task;
    }

    static TempDir* dir_;
    static TestPki* pki_;
    static TestHttpServer* plain_;
    static TestHttpServer* tls_;
};

TempDir* HttpClientTest::dir_ = nullptr;
TestPki* HttpClientTest::pki_ = nullptr;
TestHttpServer* HttpClientTest::plain_ = nullptr;
TestHttpServer* HttpClientTest::tls_ = nullptr;

TEST_F(HttpClientTest, MethodsHeadersAndBodiesArriveAsSent) {
    // The length is passed because the literal starts with NUL and would otherwise end up empty:
    // three escaped bytes and the five characters of " body" make 8. With the random part the body
    // has 3008 bytes.
    const std::string binary = std::string("\0\x01\xff body", 8) + zanfo_test::RandomBytes(3000);
    for (const TestHttpServer* server : {plain_, tls_}) {
        struct Case {
            int32_t method;
            const char* name;
            std::string body;
        };
        // The last case shows that an unknown method number, 99, is sent as GET. The POST without
        // a body checks that the method does not depend on there being one.
        for (const Case& c :
             {Case{kHttpGet, "GET", ""}, Case{kHttpPost, "POST", binary},
              Case{kHttpPut, "PUT", binary}, Case{kHttpPost, "POST", ""}, Case{99, "GET", ""}}) {
            auto builder =
                HttpClient::GetInstance()->CreateRequest(c.method, server->Url("/echo?a b=1"));
            // Two conflicts are set up on purpose. The User-Agent header competes with
            // SetUserAgent, and "content-type" competes with the type given to SetBody; in both
            // the dedicated setter must win and exactly one value may arrive.
            builder->AddHeader("X-Trace", "t-1")
                .AddHeader("User-Agent", "from-header")
                .SetUserAgent("zanfo-test/1.0")
                .AddHeader("content-type", "text/old");
            if (!c.body.empty()) builder->SetBody(c.body, "application/x-test");
            auto task = builder->Send();
            ASSERT_NE(task, nullptr);
            task->Wait();
            ASSERT_EQ(task->GetState(), HttpTaskState::kSucceeded)
                << server->base() << " " << c.name << ": " << task->GetResponse()->message;
            const auto& response = *task->GetResponse();
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.message, "OK");
            EXPECT_EQ(response.headers.at("Content-Type"), "application/json");
            EXPECT_EQ(response.headers.at("X-Echo"), "one, two");
            const Echo echo = ParseEcho(response.body);
            EXPECT_EQ(echo.method, c.name);
            // The space in the path given above is escaped as %20 on the way, while "?" and "="
            // keep their meaning.
            EXPECT_EQ(echo.path, "/echo?a%20b=1");
            EXPECT_EQ(echo.body, c.body);
            EXPECT_EQ(echo.Values("X-Trace"), std::vector<std::string>{"t-1"});
            EXPECT_EQ(echo.Values("User-Agent"), std::vector<std::string>{"zanfo-test/1.0"});
            if (!c.body.empty()) {
                EXPECT_EQ(echo.Values("Content-Type"),
                          std::vector<std::string>{"application/x-test"});
            }
            const HttpMetrics& m = *response.metrics;
            EXPECT_EQ(m.redirect_count, 0);
            EXPECT_EQ(m.retry_count, 0);
            EXPECT_EQ(m.platform_error, 0);
            // Times may be zero on a fast loopback, but not negative: a queue wait that does not
            // apply is reported as -1, as the direct executor test shows.
            EXPECT_GE(m.total, 0);
            EXPECT_GE(m.first_byte, 0);
            EXPECT_EQ(m.received_body_bytes, static_cast<int64_t>(response.body.size()));
            EXPECT_GE(m.queue_wait, 0);
            EXPECT_GE(m.queued_ahead, 0);
        }
    }
}

// A line break inside a value would end the header and turn the rest into a header of its own. The
// whole X-Bad header is dropped rather than cut short, and the request still goes out with its
// other headers.
TEST_F(HttpClientTest, HeaderValuesCannotAddHeaderLines) {
    auto task = HttpClient::GetInstance()
                    ->CreateRequest(kHttpGet, plain_->Url("/echo"))
                    ->AddHeader("X-Bad", "v\r\nX-Injected: yes")
                    .AddHeader("X-Good", "ok")
                    .Send();
    task->Wait();
    ASSERT_EQ(task->GetState(), HttpTaskState::kSucceeded);
    const Echo echo = ParseEcho(task->GetResponse()->body);
    EXPECT_TRUE(echo.Values("X-Injected").empty());
    EXPECT_TRUE(echo.Values("X-Bad").empty());
    EXPECT_EQ(echo.Values("X-Good"), std::vector<std::string>{"ok"});
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit) {
    // The default limit is 3. From /redirect/3 the steps 2, 1, 0 use it up exactly and arrive.
    // From /redirect/4 the three steps end at /redirect/1, whose own 302 points to /redirect/0,
    // and that is the Location checked below.
    for (const TestHttpServer* server : {plain_, tls_}) {
        auto ok = Get(server->Url("/redirect/3"));
        ASSERT_EQ(ok->GetState(), HttpTaskState::kSucceeded) << ok->GetResponse()->message;
        EXPECT_EQ(ok->GetResponse()->body, "arrived");
        EXPECT_EQ(ok->GetResponse()->metrics->redirect_count, 3);

        // The fourth redirect is not followed: its 302 ends the task.
        auto too_many = Get(server->Url("/redirect/4"));
        EXPECT_EQ(too_many->GetState(), HttpTaskState::kFailed);
        EXPECT_EQ(too_many->GetErrorCode(), 302);
        EXPECT_EQ(too_many->GetResponse()->status, 302);
        EXPECT_EQ(too_many->GetResponse()->headers.at("Location"), "/redirect/0");
    }
}

TEST_F(HttpClientTest, CredentialsStayWithTheirOrigin) {
    struct Case {
        std::string target;  // where the redirect leads
        bool credentials;    // whether they arrive there
    };
    // The first target has the origin of the request, so credentials stay. The second differs in
    // scheme and port, so they are dropped. The third goes from plain to TLS and back to plain:
    // credentials dropped on the way must not reappear, even though the last hop is the first
    // origin again.
    for (const Case& c : {Case{plain_->Url("/echo"), true}, Case{tls_->Url("/echo"), false},
                          Case{tls_->Url("/goto?" + plain_->Url("/echo")), false}}) {
        auto task = HttpClient::GetInstance()
                        ->CreateRequest(kHttpGet, plain_->Url("/goto?" + c.target))
                        ->AddHeader("Authorization", "Bearer secret")
                        .AddHeader("cookie", "session=secret")
                        .AddHeader("X-Kept", "1")
                        .Send();
        task->Wait();
        ASSERT_EQ(task->GetState(), HttpTaskState::kSucceeded) << c.target;
        const Echo echo = ParseEcho(task->GetResponse()->body);
        EXPECT_EQ(echo.Values("X-Kept"), std::vector<std::string>{"1"}) << c.target;
        EXPECT_EQ(echo.Values("Authorization").size(), c.credentials ? 1u : 0u) << c.target;
        EXPECT_EQ(echo.Values("Cookie").size(), c.credentials ? 1u : 0u) << c.target;
    }
}

// An error status still delivers a full response: the task fails with the status as its error
// code, yet message and body can be read. A 204, which has no body, counts as success.
TEST_F(HttpClientTest, HttpErrorStatusesFailTheTask) {
    auto task = Get(plain_->Url("/status/404"));
    EXPECT_EQ(task->GetState(), HttpTaskState::kFailed);
    EXPECT_EQ(task->GetErrorCode(), 404);
    EXPECT_EQ(task->GetResponse()->message, "Not Found");
    EXPECT_EQ(task->GetResponse()->body, "status body");
    EXPECT_EQ(Get(plain_->Url("/status/204"))->GetState(), HttpTaskState::kSucceeded);
    EXPECT_EQ(Get(plain_->Url("/status/500"))->GetErrorCode(), 500);
}

TEST_F(HttpClientTest, TransportFailures) {
    // A silent server: the request's time-out (connect + read seconds) ends it.
    const auto start = std::chrono::steady_clock::now();
    // One second each for connect and read makes a limit of two seconds. The bound of ten leaves
    // room for a loaded machine and is still well below the 30 asked of the server.
    auto slow = Get(plain_->Url("/slow?30"), 1, 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(slow->GetErrorCode(), kHttpErrorTimeout) << slow->GetResponse()->message;
    EXPECT_LT(waited, std::chrono::seconds(10));

    // These are rejected with a fixed message: schemes other than HTTP, a bare word, and an IPv6
    // bracket that is never closed.
    for (const char* url : {"ftp://127.0.0.1/x", "abc", "mailto://x", "http://[bad/"}) {
        auto task = Get(url);
        EXPECT_EQ(task->GetErrorCode(), kHttpErrorInvalidUrl) << url;
        EXPECT_EQ(task->GetResponse()->message, "Invalid HTTP url") << url;
    }

    // A name that no resolver can hold (a label longer than 63 characters) fails locally.
    auto unknown = Get("http://" + std::string(70, 'a') + ".invalid/x");
    EXPECT_EQ(unknown->GetErrorCode(), kHttpErrorHostNotFound) << unknown->GetResponse()->message;

    // A refused connection has no error code of its own and is reported as the general one, so
    // platform_error and the message are what tells the cause.
    auto refused = Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
    EXPECT_EQ(refused->GetErrorCode(), kHttpErrorGeneral);
    EXPECT_NE(refused->GetResponse()->metrics->platform_error, 0);
    EXPECT_FALSE(refused->GetResponse()->message.empty());
}

TEST_F(HttpClientTest, UrlsWithoutSchemeOrInCapitals) {
    const std::string hostport = "127.0.0.1:" + std::to_string(plain_->port());
    EXPECT_EQ(Get(hostport + "/echo")->GetState(), HttpTaskState::kSucceeded);
    EXPECT_EQ(Get("HTTP://" + hostport + "/echo")->GetState(), HttpTaskState::kSucceeded);
}

TEST_F(HttpClientTest, ServerCertificatesAreAlwaysVerified) {
    EXPECT_EQ(Get(tls_->Url("/echo"))->GetState(), HttpTaskState::kSucceeded);

    // Authorities that did not sign the server's certificate: refused, also when the request
    // asks to trust every certificate.
    CurlHttpTransport::SetTlsSettings({pki_->other_ca_file, ""});
    // The same server has just answered successfully. Certificates are checked in the TLS
    // handshake, so a connection kept from before the change would let this request succeed; the
    // new settings have to reach it.
    auto untrusted = Get(tls_->Url("/echo"));
    EXPECT_EQ(untrusted->GetErrorCode(), kHttpErrorSsl) << untrusted->GetResponse()->message;
    // The warning about the ignored flag goes to stderr. It is captured to check that it is given
    // and that the query, here a token, is not written with it.
    testing::internal::CaptureStderr();
    auto trust_all = HttpClient::GetInstance()
                         ->CreateRequest(kHttpGet, tls_->Url("/echo?token=secret"))
                         ->SetTrustAllCertificates(true)
                         .Send();
    trust_all->Wait();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trust_all->GetErrorCode(), kHttpErrorSsl);
    EXPECT_NE(log.find("trust all certificates"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(HttpClientTest, BaseUrlAndBuilderRecords) {
    auto client = HttpClient::Create(plain_->base(), 0);
    auto builder = client->CreateRequest(kHttpGet, "/echo");
    EXPECT_EQ(builder->request().url, plain_->Url("/echo"));
    auto task = builder->Send();
    task->Wait();
    EXPECT_EQ(task->GetState(), HttpTaskState::kSucceeded);
    // A base is put in front of a path that starts with "/". An empty base adds nothing, and
    // "echo" without the slash is left as it is even when there is a base.
    EXPECT_EQ(HttpClient::Create("", 0)->CreateRequest(kHttpGet, "/echo")->request().url, "/echo");
    EXPECT_EQ(client->CreateRequest(kHttpGet, "echo")->request().url, "echo");

    const HttpRequest& defaults = builder->request();
    EXPECT_EQ(defaults.priority, 1);
    EXPECT_EQ(defaults.connect_timeout, 10);
    EXPECT_EQ(defaults.read_timeout, 10);
    EXPECT_TRUE(defaults.follow_redirects);
    EXPECT_EQ(defaults.max_redirects, 3);
    EXPECT_FALSE(defaults.trust_all_certificates);

    auto b = client->CreateRequest(kHttpPost, "/x");
    // Names added by hand are kept by exact spelling, so X-A and x-a are two entries. SetBody then
    // removes the Content-Type whatever its spelling and stores its own under the standard one.
    b->AddHeader("content-TYPE", "a").AddHeader("X-A", "1").AddHeader("x-a", "2");
    b->SetBody("{}", "application/json");
    const auto& headers = b->request().headers;
    EXPECT_EQ(headers.size(), 3u);  // X-A and x-a both kept; one Content-Type
    EXPECT_EQ(headers.at("Content-Type"), "application/json");
    EXPECT_EQ(headers.count("content-TYPE"), 0u);

    // A request already sent is not changed by the builder afterwards.
    auto sent = client->CreateRequest(kHttpGet, "/echo");
    auto in_flight = sent->Send();
    // Send has taken its own copy of the request by now, so changing the builder cannot race with
    // the thread that is sending.
    sent->AddHeader("X-Late", "1");
    in_flight->Wait();
    EXPECT_EQ(in_flight->GetRequest()->headers.count("X-Late"), 0u);

    // Once the client is gone, its builders send nothing.
    auto orphan = client->CreateRequest(kHttpGet, "/echo");
    // A builder does not keep its client alive. Callers of Send must therefore be ready for a null
    // task.
    client.reset();
    EXPECT_EQ(orphan->Send(), nullptr);
}

TEST_F(HttpClientTest, EverySendCountsAsAnHttpRequest) {
    // The counter belongs to the process and other tests raise it too, so the difference is
    // compared and not the value.
    const uint64_t before = util::GetUsageCounter(util::kUsageHttpRequests);
    Get(plain_->Url("/echo"));
    EXPECT_EQ(util::GetUsageCounter(util::kUsageHttpRequests), before + 1);
}

TEST_F(HttpClientTest, DirectExecutorServesOnlyItsOwnThread) {
    // The second argument 1 selects the direct executor, which runs the request inside Send on the
    // calling thread. No Wait is needed afterwards, there is no queue to measure, and the thread
    // maximum is 0.
    auto client = HttpClient::Create("", 1);
    auto task = client->CreateRequest(kHttpGet, plain_->Url("/echo"))->Send();
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetState(), HttpTaskState::kSucceeded);  // finished on return
    EXPECT_EQ(task->GetResponse()->metrics->queue_wait, -1);
    EXPECT_EQ(task->GetId(), 2u);
    EXPECT_EQ(client->executor()->GetMaxThreads(), 0u);

    // Starts as a valid task, so that the null found after the join proves that Send returned null
    // on the other thread.
    std::shared_ptr<HttpTask> foreign = task;
    testing::internal::CaptureStderr();
    std::thread other(
        [&] { foreign = client->CreateRequest(kHttpGet, plain_->Url("/echo"))->Send(); });
    other.join();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(foreign, nullptr);
    EXPECT_NE(log.find("refused a request from a thread other than"), std::string::npos) << log;
}

}  // namespace
}  // namespace avbase::network
