#pragma once
// A local HTTP or HTTPS server for tests (http_test_server.py run by python3) and the test
// certificate authorities it is served with.

#include <memory>
#include <string>

#include "engine/base/tests/support/TestSupport.h"
#include "testing/TestKit.h"

namespace zanfo_test {

// Two certificate authorities made with the openssl tool: "ca" signs the server's certificate for
// 127.0.0.1 and localhost; "other" signs nothing the server uses.
struct TestPki {
    explicit TestPki(const std::string& dir);
    bool ok = false;
    std::string ca_file;
    std::string other_ca_file;
    std::string server_cert;
    std::string server_key;
};

class TestHttpServer {
  public:
    // Plain HTTP; with a certificate and key, HTTPS. `config` is the answer file of /config.
    explicit TestHttpServer(const std::string& cert = "", const std::string& key = "",
                            const std::string& config = "");
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https).
    const std::string& base() const { return base_; }
    std::string Url(const std::string& path) const { return base_ + path; }

  private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::string base_;
};

// Requests that the server's /wait route holds until released: each gate is a file in a folder of
// its own, which the server marks "<name>.arrived" when the request comes in.
class ServerGates {
  public:
    explicit ServerGates(const TestHttpServer& server) : server_(server) {}
    // The URL of a request held until Release(name).
    std::string Url(const std::string& name) const;
    // Waits (up to kWaitTimeout) until the server holds the gate's request.
    bool Arrived(const std::string& name) const;
    void Release(const std::string& name) const;

  private:
    const TestHttpServer& server_;
    testkit::TempDir dir_;
};

}  // namespace zanfo_test
