/*
 * Builds throwaway certificates with the openssl command line and runs a Python script as the HTTP
 * or HTTPS server that tests talk to. TestPki writes its files into the caller's folder; their
 * paths can be passed to TestHttpServer, which learns its port from the child's first output line.
 * ServerGates steers held requests through files, and the path in the URL names the gate's file.
 */
#include "engine/base/tests/support/TestHttpServer.h"

#include <unistd.h>

#include <vector>

#include "testing/TestKit.h"

namespace zanfo_test {
namespace {

bool Run(const std::string& command) {
    return testkit::RunCommand(command + " 2>/dev/null").status == 0;
}

// The key is left unencrypted (-nodes), so openssl asks for no pass phrase and the later signing
// can read it.
bool MakeCa(const std::string& dir, const std::string& name) {
    const std::string base = dir + "/" + name;
    return Run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj '/CN=Zanfo Test " +
        name + "' -keyout " + testkit::ShellQuote(base + ".key") + " -out " +
        testkit::ShellQuote(base + ".pem"));
}

}  // namespace

TestPki::TestPki(const std::string& dir) {
    ca_file = dir + "/ca.pem";
    other_ca_file = dir + "/other.pem";
    server_cert = dir + "/server.pem";
    server_key = dir + "/server.key";
    const std::string ext = dir + "/server.ext";
    testkit::WriteFileText(ext,
                           "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                           "basicConstraints=CA:FALSE\n"
                           "keyUsage=digitalSignature\n"
                           "extendedKeyUsage=serverAuth\n");
    // Order matters: signing needs ca.pem and ca.key from the first step and server.csr from the
    // third. The chain stops at the first failure and leaves ok false.
    ok = MakeCa(dir, "ca") && MakeCa(dir, "other") &&
         Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
             "-subj /CN=127.0.0.1 -keyout " +
             testkit::ShellQuote(server_key) + " -out " +
             testkit::ShellQuote(dir + "/server.csr")) &&
         Run("openssl x509 -req -days 2 -in " + testkit::ShellQuote(dir + "/server.csr") + " -CA " +
             testkit::ShellQuote(ca_file) + " -CAkey " + testkit::ShellQuote(dir + "/ca.key") +
             " -CAcreateserial -extfile " + testkit::ShellQuote(ext) + " -out " +
             testkit::ShellQuote(server_cert));
}

TestHttpServer::TestHttpServer(const std::string& cert, const std::string& key,
                               const std::string& config) {
    std::vector<std::string> args = {
        Python(), testkit::SourceDir() + "/engine/base/tests/support/http_test_server.py"};
    if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--key", key});
    if (!config.empty()) args.insert(args.end(), {"--config", config});
    process_ = std::make_unique<ChildProcess>(args);
    const std::string line = process_->ReadLine(std::chrono::seconds(20));
    // A child that fails to start or stays silent gives an empty line; port_ then stays 0 and ok()
    // is false. "PORT 8080" gives 8080 from position 5.
    if (line.rfind("PORT ", 0) != 0) return;
    port_ = std::stoi(line.substr(5));
    base_ = std::string(cert.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

std::string ServerGates::Url(const std::string& name) const {
    return server_.Url("/wait?" + dir_.File(name));
}

bool ServerGates::Arrived(const std::string& name) const {
    return testkit::WaitUntil(
        [&] { return access((dir_.File(name) + ".arrived").c_str(), F_OK) == 0; }, kWaitTimeout);
}

// The file appearing is the signal, so it is written empty.
void ServerGates::Release(const std::string& name) const {
    testkit::WriteFileText(dir_.File(name), "");
}

}  // namespace zanfo_test
