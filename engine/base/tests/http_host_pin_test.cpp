// Host pins of the curl transport: pinned names reach the pinned address without the resolver,
// and TLS is still verified against the name in the URL.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/base/CurlHttpTransport.h"
#include "engine/base/HttpRequest.h"
#include "engine/base/HttpResponse.h"
#include "engine/base/tests/support/TestHttpServer.h"
#include "testing/TestKit.h"

namespace {

using avbase::network::CurlHttpTransport;
using avbase::network::HttpRequest;

TEST(HostPins, NameMatching) {
    const CurlHttpTransport::HostPins pins = {{"*.pin.test", "127.0.0.2"},
                                              {"*.deep.pin.test", "127.0.0.3"},
                                              {"exact.deep.pin.test", "127.0.0.4"}};
    struct Case {
        const char* host;
        const char* address;
    };
    // An empty address means that no pin applies. The table runs from the broadest pattern to the
    // narrowest, so taking the first match would fail: x.deep.pin.test fits the first two patterns
    // and must get 127.0.0.3. A wildcard covers several labels (x.y.pin.test) but needs the dot,
    // which rules out both pin.test and apin.test.
    const Case cases[] = {
        {"a.pin.test", "127.0.0.2"},
        {"A.PIN.Test", "127.0.0.2"},
        {"x.y.pin.test", "127.0.0.2"},
        {"x.deep.pin.test", "127.0.0.3"},
        {"exact.deep.pin.test", "127.0.0.4"},
        {"pin.test", ""},
        {"apin.test", ""},
        {"pin.test.other", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CurlHttpTransport::PinnedAddress(pins, c.host), c.address) << c.host;
    }
}

// TLS settings and host pins are static state of the transport, so the fixture saves both and puts
// them back; otherwise a test's pins or CA file would carry over into later tests in the process.
class HostPinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With a proxy from the environment, curl would connect to the proxy instead of the pinned
        // address.
        zanfo_test::ClearProxyEnvironment();
        saved_tls_ = CurlHttpTransport::GetTlsSettings();
        saved_pins_ = CurlHttpTransport::GetHostPins();
        CurlHttpTransport::SetHostPins({{"*.pin.test", "127.0.0.1"}});
    }
    void TearDown() override {
        CurlHttpTransport::SetTlsSettings(saved_tls_);
        CurlHttpTransport::SetHostPins(saved_pins_);
    }
    std::shared_ptr<avbase::network::HttpResponse> Get(const std::string& url) {
        auto request = std::make_shared<HttpRequest>();
        request->url = url;
        return transport_.Send(request);
    }

    CurlHttpTransport transport_;
    CurlHttpTransport::TlsSettings saved_tls_;
    CurlHttpTransport::HostPins saved_pins_;
};

TEST_F(HostPinTest, PinnedNameReachesTheLocalServer) {
    zanfo_test::TestHttpServer server;
    ASSERT_TRUE(server.ok());
    const std::string host = "svc.pin.test:" + std::to_string(server.port());
    const auto response = Get("http://" + host + "/echo");
    ASSERT_EQ(response->status, 200) << response->message;
    // The pin changes only where the connection goes: the server must still see the URL's name and
    // port in the Host header.
    EXPECT_NE(response->body.find("\"Host\", \"" + host + "\""), std::string::npos)
        << response->body;
}

TEST_F(HostPinTest, CertificateIsStillCheckedAgainstThePinnedName) {
    testkit::TempDir dir;
    zanfo_test::TestPki pki(dir.path());
    ASSERT_TRUE(pki.ok);
    zanfo_test::TestHttpServer server(pki.server_cert, pki.server_key);
    ASSERT_TRUE(server.ok());
    CurlHttpTransport::TlsSettings tls;
    tls.ca_file = pki.ca_file;
    CurlHttpTransport::SetTlsSettings(tls);
    const std::string port = std::to_string(server.port());
    // The certificate names 127.0.0.1 and localhost, not the pinned name.
    EXPECT_EQ(Get("https://svc.pin.test:" + port + "/echo")->status,
              avbase::network::kHttpErrorSsl);
    // Same server and CA, but a name the certificate carries: success here shows that the failure
    // above came from the name and not from an untrusted issuer.
    EXPECT_EQ(Get("https://127.0.0.1:" + port + "/echo")->status, 200);
}

}  // namespace
