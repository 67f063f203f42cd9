// The exporter with the conventions of Prometheus's exporters, as a process on 127.0.0.1 asked by
// curl and openssl s_client: its web configuration changed while it runs, its TLS versions, client
// certificates, cipher suites and headers, the path of its metrics, and the form and level of its
// log lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "exporter_test_files.h"
#include "support/exporter_process.h"
#include "support/password_hash.h"
#include "support/test_certificates.h"

namespace {

namespace fs = std::filesystem;
using vextest::bcrypt;
using vextest::demoCopy;
using vextest::ExporterProcess;
using vextest::shell;

// Folder names start with "toolkit", so "reload" gives toolkit_reload_PID. The folder is emptied
// on each call, so two tests in one run must not share a name, and a test calls this once, before
// it writes its files.
fs::path workDir(const std::string& name) {
    return vextest::suiteDir("toolkit", name);
}

// Writes `path` with `text` and a modification time of its own (`stamp` seconds after 2026-01-01), so
// that the exporter sees the change at its next request whatever the clock's resolution.
void writeStamped(const fs::path& path, const std::string& text, long stamp) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement. That
    // must come before the time is set, as a later flush would replace the stamp with the clock's
    // time. Successive writes to one file need different stamps, as 1, 2 and 3 in the password
    // test.
    std::ofstream(path, std::ios::trunc) << text;
    const timespec times[2] = {{1767225600 + stamp, 0}, {1767225600 + stamp, 0}};
    // ASSERT_EQ returns from this helper, not from the test that called it. The failure is still
    // recorded, but the caller goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Steps one character past each match, so overlapping matches count too: "aa" is found twice in
// "aaa". An empty part would match at each position and at the end, giving the text's length plus
// one.
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// curl's exit status and the HTTP status it got for `url` with `options` ("000" when it got no answer).
struct CurlAnswer {
    int exit = -1;
    std::string status;
    std::string said;  // curl's output, for the failure's message
};

// Options are pasted unquoted, so the shell splits them into words, while the URL stands in single
// quotes and must not contain one.
CurlAnswer curl(const std::string& options, const std::string& url) {
    // The body is discarded and -w prints the status code after the transfer. Since shell() mixes
    // in standard error, an error message may stand before it, so the last three characters are
    // taken: "200" alone, or "000" after a message. Output shorter than three characters is
    // returned whole. The time limit turns an exporter that hangs into a failed answer.
    auto [exit, said] = shell("curl -sS -o /dev/null -w '%{http_code}' --max-time 10 " + options + " '" + url + "'");
    return {exit, said.size() >= 3 ? said.substr(said.size() - 3) : said, said};
}

TEST(ExporterToolkit, AChangedPasswordAppliesAtTheNextRequestAndABrokenFileKeepsTheOld) {
    fs::path dir = workDir("reload");
    const fs::path web = dir / "web.yml";
    writeStamped(web, "basic_auth_users:\n  prom: '" + bcrypt("old") + "'\n", 1);
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir), "--web.config.file", web.string()},
                             (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    // Sends one request with the given password and returns its HTTP status, or -1 when no answer
    // came, so a dead exporter can't be mistaken for a 401.
    auto as = [&](const std::string& password) {
        client.set_basic_auth("prom", password);
        auto response = client.Get("/metrics");
        return response ? response->status : -1;
    };
    EXPECT_EQ(as("old"), 200);
    EXPECT_EQ(as("new"), 401);

    writeStamped(web, "basic_auth_users:\n  prom: '" + bcrypt("new") + "'\n", 2);
    EXPECT_EQ(as("old"), 401) << "the old password, remembered as checked, is forgotten with its file";
    EXPECT_EQ(as("new"), 200);
    // Two requests followed the change, yet one line is expected: the first request reloads the
    // file and the second finds nothing new.
    EXPECT_EQ(count(exporter.err(), " level=info msg=\"web configuration reloaded\" file=" + web.string() + "\n"), 1)
        << exporter.err();

    writeStamped(web, "basic_auth_users:\n  prom: new\n", 3);
    EXPECT_EQ(as("new"), 200);
    EXPECT_EQ(as("new"), 200);
    EXPECT_EQ(as("old"), 401);
    EXPECT_EQ(
        count(exporter.err(), " level=error msg=\"web configuration not reloaded, the previous one serves\" err=\"" +
                                  web.string() + ", line 2: the password of 'prom' is not a bcrypt hash\"\n"),
        1)
        << exporter.err();
    EXPECT_EQ(exporter.stop(), std::optional<int>(0)) << exporter.err();
}

// An authority, the exporter's certificate ("server_agent": for server authentication) and a client's
// ("client_hub"), all signed by it.
struct Pki {
    // Must stay declared before made: members are initialised in order of declaration, and
    // makeAuthority writes into this folder. A test has to assert made before it uses the files.
    vextest::ScratchDir dir{"toolkit_pki"};
    bool made = vextest::makeAuthority(dir, "ca", {"server_agent", "client_hub"});
};

// The extra text continues the tls_server_config mapping, so its lines need two spaces of indent
// and a closing newline. A line without indent would begin a new top-level section.
std::string tlsConfig(const Pki& pki, const std::string& extra) {
    return "tls_server_config:\n  cert_file: " + pki.dir.file("server_agent.pem") +
           "\n  key_file: " + pki.dir.file("server_agent.key") + "\n" + extra;
}

TEST(ExporterToolkit, MinVersionTls13RefusesATls12Client) {
    Pki pki;
    ASSERT_TRUE(pki.made);
    fs::path dir = workDir("tls13");
    std::ofstream(dir / "web.yml") << tlsConfig(pki, "  min_version: TLS13\n");
    ExporterProcess exporter(VEXEXPORTER, {"--db", demoCopy(dir), "--web.config.file", (dir / "web.yml").string()},
                             (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    // With its input from /dev/null, s_client ends after the handshake instead of waiting, and
    // -verify_return_error makes a bad certificate chain fail the command. The version option is
    // appended after the redirection, which the shell accepts anywhere in a command, so it still
    // reaches openssl.
    const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(exporter.port()) + " -CAfile " +
                                pki.dir.file("ca.pem") + " -verify_return_error -brief </dev/null";
    auto [tls12, said12] = shell(connect + " -tls1_2");
    EXPECT_NE(tls12, 0) << said12;
    EXPECT_EQ(said12.find("Protocol version: TLSv1.2"), std::string::npos) << said12;
    auto [tls13, said13] = shell(connect + " -tls1_3");
    EXPECT_EQ(tls13, 0) << said13;
    EXPECT_NE(said13.find("Protocol version: TLSv1.3"), std::string::npos) << said13;
    const std::string url = "https://127.0.0.1:" + std::to_string(exporter.port()) + "/metrics";
    // The same refusal seen by a second client. The request after it differs just in leaving out
    // --tls-max, so its 200 shows that the version, and not the authority or the address, caused
    // the failure.
    const CurlAnswer old = curl("--cacert " + pki.dir.file("ca.pem") + " --tls-max 1.2", url);
    EXPECT_EQ(old.exit, 35) << old.said;  // curl's "SSL connect error"
    EXPECT_EQ(old.status, "000") << old.said;
    const CurlAnswer current = curl("--cacert " + pki.dir.file("ca.pem"), url);
    EXPECT_EQ(current.exit, 0) << current.said;
    EXPECT_EQ(current.status, "200") << current.said;
}

TEST(ExporterToolkit, RequireAndVerifyClientCertAdmitsOnlyAClientWithACertificateOfTheAuthority) {
    Pki pki;
    ASSERT_TRUE(pki.made);
    // A separate authority with its own key. Its client certificate is well formed but is not
    // signed by the authority named in client_ca_file.
    vextest::ScratchDir other("toolkit_other");
    ASSERT_TRUE(vextest::makeAuthority(other, "stranger", {"stranger_hub"}));
    fs::path dir = workDir("mtls");
    // One configuration and what three clients get from it: 0 means a 200, anything else no
    // answer. VerifyClientCertIfGiven with 0, 1, 0 serves a client without a certificate, refuses
    // the stranger's and serves the signed one. RequireAnyClientCert takes the stranger's too, as
    // it checks no signature. With names listed, one match is enough, but it must be a whole name:
    // "local" does not match localhost. A client without a certificate has no names to check, so
    // the last row still serves it.
    struct Case {
        std::string auth;
        std::string sans;        // client_allowed_sans, when not empty
        int withoutCertificate;  // curl's exit status: 0 answered, else refused at the handshake
        int withAStrangersCertificate;
        int withTheSignedCertificate;
    };
    // The signed client certificate names 127.0.0.1 and localhost (test_certificates.h).
    const Case cases[] = {
        {"RequireAndVerifyClientCert", "", 1, 1, 0},
        {"VerifyClientCertIfGiven", "", 0, 1, 0},
        {"RequireAnyClientCert", "", 1, 0, 0},
        {"RequestClientCert", "", 0, 0, 0},
        {"RequireAndVerifyClientCert", "[other.example, localhost]", 1, 1, 0},
        {"RequireAndVerifyClientCert", "[127.0.0.1]", 1, 1, 0},
        {"RequireAndVerifyClientCert", "[other.example, local]", 1, 1, 1},
        {"VerifyClientCertIfGiven", "[other.example]", 0, 1, 1},
    };
    // Numbers the error files err_1, err_2 and so on, so that a failure shows the output of its
    // own case. web.yml can be overwritten, because a fresh exporter is started for each case.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.auth + " " + c.sans);
        std::ofstream(dir / "web.yml", std::ios::trunc)
            << tlsConfig(pki, "  client_ca_file: " + pki.dir.file("ca.pem") + "\n  client_auth_type: " + c.auth + "\n" +
                                  (c.sans.empty() ? "" : "  client_allowed_sans: " + c.sans + "\n"));
        ExporterProcess exporter(VEXEXPORTER, {"--demo", "--web.config.file", (dir / "web.yml").string()},
                                 (dir / ("err_" + std::to_string(++run))).string());
        ASSERT_TRUE(exporter.started()) << exporter.err();
        const std::string url = "https://127.0.0.1:" + std::to_string(exporter.port()) + "/metrics";
        const std::string ca = "--cacert " + pki.dir.file("ca.pem");
        const CurlAnswer bare = curl(ca, url);
        // Compares zero against non-zero, not the exact code. Under TLS 1.3 a client may finish
        // its side of the handshake before the server rejects its certificate, so curl can report
        // something other than 35.
        EXPECT_EQ(bare.exit != 0, c.withoutCertificate != 0) << bare.said;
        EXPECT_EQ(bare.status, c.withoutCertificate != 0 ? "000" : "200") << bare.said;
        const CurlAnswer stranger =
            curl(ca + " --cert " + other.file("stranger_hub.pem") + " --key " + other.file("stranger_hub.key"), url);
        EXPECT_EQ(stranger.status, c.withAStrangersCertificate != 0 ? "000" : "200") << stranger.said;
        const CurlAnswer admitted =
            curl(ca + " --cert " + pki.dir.file("client_hub.pem") + " --key " + pki.dir.file("client_hub.key"), url);
        EXPECT_EQ(admitted.exit != 0, c.withTheSignedCertificate != 0) << admitted.said;
        EXPECT_EQ(admitted.status, c.withTheSignedCertificate != 0 ? "000" : "200") << admitted.said;
    }
}

TEST(ExporterToolkit, CipherSuitesLimitTheSuitesOfTls12) {
    Pki pki;  // an EC key: the ECDSA suites
    ASSERT_TRUE(pki.made);
    fs::path dir = workDir("ciphers");
    // TLS 1.3 suites are negotiated apart from those of TLS 1.2, so the version is capped to make
    // the list decide. The configuration uses the standard's name for the suite and openssl its
    // own: TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384 is ECDHE-ECDSA-AES256-GCM-SHA384.
    std::ofstream(dir / "web.yml") << tlsConfig(
        pki, "  max_version: TLS12\n  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n");
    ExporterProcess exporter(VEXEXPORTER, {"--demo", "--web.config.file", (dir / "web.yml").string()},
                             (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    // Ends in "-cipher " with its space, so that the suite's name can be appended directly.
    const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(exporter.port()) + " -CAfile " +
                                pki.dir.file("ca.pem") + " -brief -tls1_2 </dev/null -cipher ";
    auto [offered, saidOffered] = shell(connect + "ECDHE-ECDSA-AES256-GCM-SHA384");
    EXPECT_EQ(offered, 0) << saidOffered;
    EXPECT_NE(saidOffered.find("Ciphersuite: ECDHE-ECDSA-AES256-GCM-SHA384"), std::string::npos) << saidOffered;
    // This suite also fits the EC key, so the key can't be the reason for the failure: the two
    // sides merely have no suite in common.
    auto [other, saidOther] = shell(connect + "ECDHE-ECDSA-AES128-GCM-SHA256");
    EXPECT_NE(other, 0) << saidOther;
}

TEST(ExporterToolkit, ANewCertificateServesTheNextConnection) {
    Pki first;
    vextest::ScratchDir second("toolkit_second");
    ASSERT_TRUE(first.made);
    ASSERT_TRUE(vextest::makeAuthority(second, "ca", {"server_agent"}));
    fs::path dir = workDir("newcert");
    fs::copy_file(first.dir.file("server_agent.pem"), dir / "server.pem");
    fs::copy_file(first.dir.file("server_agent.key"), dir / "server.key");
    // The file names carry no folder: both files lie beside web.yml. The text of web.yml stays the
    // same throughout, so the reload has to come from the certificate files.
    std::ofstream(dir / "web.yml") << "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n";
    ExporterProcess exporter(VEXEXPORTER, {"--demo", "--web.config.file", (dir / "web.yml").string()},
                             (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    const std::string url = "https://127.0.0.1:" + std::to_string(exporter.port()) + "/metrics";
    // Which authority verifies the connection tells which certificate is being served. Each curl
    // is a new process with a new handshake, so no connection left open can hide a change.
    EXPECT_EQ(curl("--cacert " + first.dir.file("ca.pem"), url).status, "200");
    EXPECT_EQ(curl("--cacert " + second.file("ca.pem"), url).status, "000");

    // The key first, then the certificate: until both are there the pair does not match, and the
    // first certificate serves on.
    writeStamped(dir / "server.key", vextools::readFile(second.file("server_agent.key")).value_or(""), 1);
    EXPECT_EQ(curl("--cacert " + first.dir.file("ca.pem"), url).status, "200");
    writeStamped(dir / "server.pem", vextools::readFile(second.file("server_agent.pem")).value_or(""), 2);
    EXPECT_EQ(curl("--cacert " + second.file("ca.pem"), url).status, "200");
    EXPECT_EQ(curl("--cacert " + first.dir.file("ca.pem"), url).status, "000");
    // One request met the mismatched pair and logged the error. Two came after the certificate was
    // written, and the first of them reloaded the pair, so one line of each kind is expected.
    EXPECT_EQ(count(exporter.err(), "level=error msg=\"web configuration not reloaded"), 1) << exporter.err();
    EXPECT_EQ(count(exporter.err(), "level=info msg=\"web configuration reloaded\""), 1) << exporter.err();
}

TEST(ExporterToolkit, TheConfiguredHeadersComeWithEveryAnswer) {
    fs::path dir = workDir("headers");
    std::ofstream(dir / "web.yml") << "http_server_config:\n  headers:\n    X-Frame-Options: deny\n"
                                      "    Strict-Transport-Security: max-age=31536000\n"
                                      "basic_auth_users:\n  prom: '"
                                   << bcrypt("pw") << "'\n";
    ExporterProcess exporter(VEXEXPORTER, {"--demo", "--web.config.file", (dir / "web.yml").string()},
                             (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    const std::string base = "http://127.0.0.1:" + std::to_string(exporter.port());
    struct Case {
        std::string options;
        std::string path;
        std::string status;
    };
    const Case cases[] = {{"-u prom:pw", "/metrics", "200"},
                          {"-u prom:pw", "/", "200"},
                          {"-u prom:pw", "/nothing", "404"},
                          {"", "/metrics", "401"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.status);
        // The headers go to standard output and the body is discarded, so the counts below can't
        // match text in a page. Without -f curl exits with 0 on a 401 or 404 as well, so a
        // non-zero status means that the transfer itself failed.
        auto [status, output] =
            shell("curl -sS -o /dev/null -D - --max-time 10 " + c.options + " '" + base + c.path + "'");
        ASSERT_EQ(status, 0) << output;
        EXPECT_NE(output.find("HTTP/1.1 " + c.status), std::string::npos) << output;
        // Exactly one: a header missing from an error answer and a header sent twice both fail.
        // The closing line break pins the whole value, so "deny" followed by more text does not
        // count.
        EXPECT_EQ(count(output, "X-Frame-Options: deny\r\n"), 1) << output;
        EXPECT_EQ(count(output, "Strict-Transport-Security: max-age=31536000\r\n"), 1) << output;
    }
}

TEST(ExporterToolkit, TheTelemetryPathServesTheMetricsAndTheOldPathIsGone) {
    fs::path dir = workDir("path");
    ExporterProcess exporter(VEXEXPORTER, {"--demo", "--web.telemetry-path", "/vex/m.txt"}, (dir / "err").string());
    ASSERT_TRUE(exporter.started()) << exporter.err();
    EXPECT_NE(exporter.err().find("listening on http://127.0.0.1:" + std::to_string(exporter.port()) + "/vex/m.txt\""),
              std::string::npos)
        << exporter.err();
    httplib::Client client("127.0.0.1", exporter.port());
    auto metrics = client.Get("/vex/m.txt");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    // The leading newline ties the match to the start of a line, so the name in a HELP or TYPE
    // comment is not enough; a sample with labels must be there.
    EXPECT_NE(metrics->body.find("\nvex_gbp_reads{"), std::string::npos);
    // Near misses of the configured path. "/vex/mXtxt" would match if the dot were read as a
    // pattern, "/vex/m.txt/x" if a prefix were enough, and "/vex" is the parent.
    for (const char* gone : {"/metrics", "/vex/mXtxt", "/vex/m.txt/x", "/vex"}) {
        SCOPED_TRACE(gone);
        auto response = client.Get(gone);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 404);
    }
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("href=\"/vex/m.txt\""), std::string::npos) << page->body;
}

TEST(ExporterToolkit, LogLinesAreJsonOrLogfmtAndTheLevelFiltersThem) {
    fs::path dir = workDir("log");
    {
        ExporterProcess exporter(VEXEXPORTER, {"--demo", "--log.format", "json", "--log.level", "debug"},
                                 (dir / "json").string());
        ASSERT_TRUE(exporter.started()) << exporter.err();
        httplib::Client client("127.0.0.1", exporter.port());
        ASSERT_TRUE(client.Get("/metrics?x=1"));
        // The quote in the path has to be escaped in the log, or the line would not parse as JSON
        // below.
        ASSERT_TRUE(client.Get("/no\"where"));
        // The log is read after the exporter has ended, since a request's line may be written
        // after the client has its answer.
        ASSERT_EQ(exporter.stop(), std::optional<int>(0));
        std::istringstream lines(exporter.err());
        std::vector<nlohmann::json> objects;
        for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
        // The listening line and one for each of the two requests. A line that is not JSON makes
        // parse throw, which fails the test before this count.
        ASSERT_EQ(objects.size(), 3u) << exporter.err();
        EXPECT_EQ(objects[0]["level"], "info");
        EXPECT_EQ(objects[0]["msg"], "listening on http://127.0.0.1:" + std::to_string(exporter.port()) + "/metrics");
        EXPECT_TRUE(objects[0]["ts"].get<std::string>().ends_with("Z"));
        // A request's line is written after its answer is sent, so the next request's may come first.
        std::sort(objects.begin() + 1, objects.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
            // "/metrics" sorts before the other path, as "m" comes before "n". The default of ""
            // lets a line without a path be compared instead of throwing. The listening line stays
            // outside the sort, at index 0.
            return a.value("path", "") < b.value("path", "");
        });
        EXPECT_EQ(objects[1]["level"], "debug");
        EXPECT_EQ(objects[1]["msg"], "request");
        // The request was for "/metrics?x=1": the query is left out of the logged path.
        EXPECT_EQ(objects[1]["path"], "/metrics");
        EXPECT_EQ(objects[1]["status"], "200");
        EXPECT_EQ(objects[2]["path"], "/no\"where");
        EXPECT_EQ(objects[2]["status"], "404");
    }
    {
        // Started without log options, so this checks the defaults: logfmt, at level info.
        ExporterProcess exporter(VEXEXPORTER, {"--demo"}, (dir / "logfmt").string());
        ASSERT_TRUE(exporter.started()) << exporter.err();
        httplib::Client client("127.0.0.1", exporter.port());
        ASSERT_TRUE(client.Get("/metrics"));
        ASSERT_EQ(exporter.stop(), std::optional<int>(0));
        // One line at info, in the form ts=... level=... msg=...; no request line below debug.
        const std::regex line(R"(ts=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z level=info msg="listening on )"
                              R"(http://127\.0\.0\.1:\d+/metrics"\n)");
        // regex_match must cover the whole output, so a second line of any kind, such as one for
        // the request above, fails the test.
        EXPECT_TRUE(std::regex_match(exporter.err(), line)) << exporter.err();
    }
}

}  // namespace
