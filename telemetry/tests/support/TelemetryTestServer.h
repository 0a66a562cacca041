#pragma once
// The telemetry tests' local log, token and configuration server (telemetry_server.py, whose
// docstring describes its routes and records) with its own test certificate authority.
//
//   TelemetryTestServer server;            // starts it; ok() tells whether it runs
//   server.InstallTls();                   // trust its CA, pin *.telemetry.test to 127.0.0.1
//   endpoint = server.LogEndpoint();       // "log.telemetry.test:<port>"; project "p" posts to
//                                          // https://p.log.telemetry.test:<port>/logstores/...
//   server.AddKey("id", "secret");         // log requests must be signed with a known key
//   server.Control(R"({"log": [{"status": 500}, {"status": 200}]})");  // scripted answers
//   server.WaitForCount("log", 2);  auto logs = server.Requests("log");  // records (JSON array)
//
// The server certificate covers 127.0.0.1, localhost, *.telemetry.test and *.log.telemetry.test.
// Control calls go over a separate plain HTTP port, so they work whatever TLS settings a test
// installs. The destructor stops the server and restores the TLS settings and host pins it changed.
// Thread contract: one test thread uses the object; the server answers on its own threads.

#include <chrono>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "engine/base/CurlHttpTransport.h"
#include "engine/base/tests/support/TestHttpServer.h"
#include "testing/TestKit.h"

namespace zanfo_test {

class TelemetryTestServer {
  public:
    static constexpr const char* kDomain = "telemetry.test";

    TelemetryTestServer();
    ~TelemetryTestServer();
    TelemetryTestServer(const TelemetryTestServer&) = delete;
    TelemetryTestServer& operator=(const TelemetryTestServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // Folder of requests.jsonl and the log_<n>.body / log_<n>.pb files.
    const std::string& dir() const { return dir_.path(); }
    const std::string& ca_file() const { return ca_file_; }
    // A CA that signed nothing the server uses.
    const std::string& other_ca_file() const { return other_ca_file_; }

    std::string LogEndpoint() const;  // "log.telemetry.test:<port>"
    std::string TokenHost() const;    // "sts.telemetry.test:<port>"
    // https://127.0.0.1:<port><path>
    std::string Url(const std::string& path) const;
    // "https://crash.telemetry.test:<port>/upload": the crash report route (upload_route.py).
    std::string UploadUrl() const;
    // Lets the upload answers scripted with "action": "hold" go.
    bool ReleaseUploads() { return Control(R"({"release_upload": true})"); }

    // Trust the server's CA (only) and pin "*.telemetry.test" to 127.0.0.1.
    void InstallTls();
    // Trust only the foreign CA (the pins stay): every request to the server then fails.
    void InstallForeignCa();

    // POST /_control with a JSON object; true when the server took it.
    bool Control(const std::string& json);
    bool AddKey(const std::string& id, const std::string& secret);
    // The recorded requests of one kind ("log", "token", "config", "upload"; empty: all) as a
    // JSON array.
    rapidjson::Document Requests(const std::string& kind = "");
    // Requests of one kind so far ("log", "token", "config", or "path /some/path").
    int Count(const std::string& kind);
    bool WaitForCount(const std::string& kind, int count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    std::string ControlGet(const std::string& path);

    testkit::TempDir dir_{"telemetry_server"};
    std::string ca_file_;
    std::string other_ca_file_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    int control_port_ = 0;
    bool installed_ = false;
    avbase::network::CurlHttpTransport::TlsSettings saved_tls_;
    avbase::network::CurlHttpTransport::HostPins saved_pins_;
};

}  // namespace zanfo_test
