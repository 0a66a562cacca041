/*
 * Builds a short-lived set of certificates with the openssl command line, starts a Python server
 * on them as a child process and drives it over two ports. The constructor makes the certificates
 * first, because the server is started with their paths, then takes both port numbers from the
 * line the child prints. The main port speaks HTTPS, and clients reach it by the test host names
 * after InstallTls; the control port takes scripts, keys and record queries over plain HTTP.
 * InstallTls changes static transport settings, which the destructor puts back.
 */
#include "telemetry/tests/support/TelemetryTestServer.h"

#include <sstream>
#include <thread>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "engine/base/HttpRequest.h"
#include "engine/base/HttpResponse.h"

namespace zanfo_test {
namespace {

using avbase::network::CurlHttpTransport;

// The exit status decides the result, as error output is dropped. The redirect is appended to the
// text, so pass a single command: in a list or pipeline it would cover the last part alone.
bool Run(const std::string& command) {
    return testkit::RunCommand(command + " 2>/dev/null").status == 0;
}

std::string Q(const std::string& s) {
    return testkit::ShellQuote(s);
}

// Writes a self-signed certificate to base.pem and its key to base.key. -nodes leaves the key
// unencrypted, so openssl does not stop to ask for a passphrase.
bool MakeCa(const std::string& base, const std::string& name) {
    return Run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj '/CN=Telemetry Test " +
        name + "' -keyout " + Q(base + ".key") + " -out " + Q(base + ".pem"));
}

// A CA, a foreign CA and the server's certificate for the test host names.
bool MakePki(const std::string& dir) {
    const std::string ext = dir + "/server.ext";
    // A wildcard stands for one label: *.telemetry.test matches log.telemetry.test but not
    // p.log.telemetry.test, which is why the second wildcard is listed.
    testkit::WriteFileText(ext,
                           "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.telemetry.test,"
                           "DNS:*.log.telemetry.test\n"
                           "basicConstraints=CA:FALSE\n"
                           "keyUsage=digitalSignature\n"
                           "extendedKeyUsage=serverAuth\n");
    // The order matters: signing reads ca.pem, ca.key and server.csr, which the earlier steps
    // write. The && chain stops at the first failure.
    return MakeCa(dir + "/ca", "ca") && MakeCa(dir + "/other", "other") &&
           Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
               "-subj /CN=log.telemetry.test -keyout " +
               Q(dir + "/server.key") + " -out " + Q(dir + "/server.csr")) &&
           Run("openssl x509 -req -days 2 -in " + Q(dir + "/server.csr") + " -CA " +
               Q(dir + "/ca.pem") + " -CAkey " + Q(dir + "/ca.key") + " -CAcreateserial -extfile " +
               Q(ext) + " -out " + Q(dir + "/server.pem"));
}

}  // namespace

TelemetryTestServer::TelemetryTestServer() {
    ClearProxyEnvironment();
    // Returning here leaves both ports at 0, so ok() reports false.
    if (dir_.path().empty() || !MakePki(dir_.path())) return;
    ca_file_ = dir_.File("ca.pem");
    other_ca_file_ = dir_.File("other.pem");
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        Python(), testkit::SourceDir() + "/telemetry/tests/support/telemetry_server.py", "--cert",
        dir_.File("server.pem"), "--key", dir_.File("server.key"), "--dir", dir_.path()});
    // A line such as "PORT 4001 CONTROL 4002" sets port_ to 4001 and control_port_ to 4002; any
    // other shape leaves both at 0.
    std::istringstream line(process_->ReadLine(std::chrono::seconds(20)));
    std::string word1, word2;
    int port = 0, control = 0;
    if (line >> word1 >> port >> word2 >> control && word1 == "PORT" && word2 == "CONTROL") {
        port_ = port;
        control_port_ = control;
    }
}

TelemetryTestServer::~TelemetryTestServer() {
    // Without InstallTls the saved members hold mere defaults, and restoring them would overwrite
    // settings this object did not change.
    if (installed_) {
        CurlHttpTransport::SetTlsSettings(saved_tls_);
        CurlHttpTransport::SetHostPins(saved_pins_);
    }
}

std::string TelemetryTestServer::LogEndpoint() const {
    return std::string("log.") + kDomain + ":" + std::to_string(port_);
}

std::string TelemetryTestServer::TokenHost() const {
    return std::string("sts.") + kDomain + ":" + std::to_string(port_);
}

std::string TelemetryTestServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TelemetryTestServer::UploadUrl() const {
    return std::string("https://crash.") + kDomain + ":" + std::to_string(port_) + "/upload";
}

void TelemetryTestServer::InstallTls() {
    // Saves once, so a repeated call, or one through InstallForeignCa, does not record the test's
    // own settings as the ones to restore.
    if (!installed_) {
        saved_tls_ = CurlHttpTransport::GetTlsSettings();
        saved_pins_ = CurlHttpTransport::GetHostPins();
        installed_ = true;
    }
    CurlHttpTransport::TlsSettings tls;
    tls.ca_file = ca_file_;
    tls.ca_path = "/nonexistent";  // the system's authorities stay out
    CurlHttpTransport::SetTlsSettings(tls);
    CurlHttpTransport::SetHostPins({{std::string("*.") + kDomain, "127.0.0.1"}});
}

void TelemetryTestServer::InstallForeignCa() {
    // Called first to save the original settings and set the pins; the authority file is then
    // replaced.
    InstallTls();
    CurlHttpTransport::TlsSettings tls;
    tls.ca_file = other_ca_file_;
    tls.ca_path = "/nonexistent";
    CurlHttpTransport::SetTlsSettings(tls);
}

bool TelemetryTestServer::Control(const std::string& json) {
    auto request = std::make_shared<avbase::network::HttpRequest>();
    request->method = avbase::network::kHttpPost;
    request->url = "http://127.0.0.1:" + std::to_string(control_port_) + "/_control";
    request->headers["Content-Type"] = "application/json";
    request->body = json;
    CurlHttpTransport transport;
    const auto response = transport.Send(request);
    return response && response->status == 200;
}

bool TelemetryTestServer::AddKey(const std::string& id, const std::string& secret) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key("keys");
    writer.StartObject();
    // The writer escapes quotes and backslashes in both strings. AddKey("id", "secret") posts
    // {"keys":{"id":"secret"}}.
    writer.Key(id.c_str(), static_cast<rapidjson::SizeType>(id.size()));
    writer.String(secret.c_str(), static_cast<rapidjson::SizeType>(secret.size()));
    writer.EndObject();
    writer.EndObject();
    return Control(out.GetString());
}

std::string TelemetryTestServer::ControlGet(const std::string& path) {
    auto request = std::make_shared<avbase::network::HttpRequest>();
    request->url = "http://127.0.0.1:" + std::to_string(control_port_) + path;
    CurlHttpTransport transport;
    const auto response = transport.Send(request);
    return response && response->status == 200 ? response->body : std::string();
}

rapidjson::Document TelemetryTestServer::Requests(const std::string& kind) {
    rapidjson::Document doc;
    doc.Parse(ControlGet(kind.empty() ? "/_requests" : "/_requests?kind=" + kind).c_str());
    // A failed call gives an empty body, which does not parse, so callers get an empty array and
    // cannot tell it from no requests.
    if (doc.HasParseError() || !doc.IsArray()) doc.SetArray();
    return doc;
}

int TelemetryTestServer::Count(const std::string& kind) {
    rapidjson::Document doc;
    doc.Parse(ControlGet("/_counts").c_str());
    // -1 marks a failed query, while 0 means the kind has no integer count. WaitForCount therefore
    // keeps polling after a failure, even for a count of 0.
    if (doc.HasParseError() || !doc.IsObject()) return -1;
    const auto it = doc.FindMember(kind.c_str());
    return it != doc.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
}

bool TelemetryTestServer::WaitForCount(const std::string& kind, int count,
                                       std::chrono::milliseconds timeout) {
    return testkit::WaitUntil(
        [&] {
            if (Count(kind) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        },
        timeout);
}

}  // namespace zanfo_test
