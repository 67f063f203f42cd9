// The exporter's web configuration file: TLS, basic authentication and response headers, written as
// Prometheus's own exporters take them (--web.config.file):
//
//     tls_server_config:
//       cert_file: server.crt
//       key_file: server.key
//       client_ca_file: clients.crt         # the authority of client certificates
//       client_auth_type: RequireAndVerifyClientCert   # the default with client_ca_file
//       min_version: TLS12                  # TLS10 .. TLS13; TLS12 by default
//       max_version: TLS13
//       cipher_suites:                      # TLS 1.2 suites by their IANA names; TLS 1.3 has its own
//         - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256
//       prefer_server_cipher_suites: true
//       curve_preferences: [X25519, CurveP256]
//       client_allowed_sans: [prometheus.example]   # a verified client must be one of these
//     http_server_config:
//       headers:                            # added to every answer
//         X-Frame-Options: deny
//     basic_auth_users:
//       prometheus: $2y$10$...              # bcrypt hash of the password
//
// The file is read as that small YAML subset: sections of "key: value" lines, values plain or quoted,
// lists as "- item" lines or "[a, b]", comments after '#'.  Anything else (another key, a tab, a value
// of the wrong kind, a user named twice, a password that is not a bcrypt hash, a cipher suite or curve
// it does not know, a header the server sets itself) is refused with its line, so that a setting is
// never silently ignored.  loadWebConfig also refuses what would fail open or serve nothing: a path
// that is not a regular file, a certificate or CA file that holds no certificate or one that has
// expired or is not valid yet (refused rather than warned about: an exporter that no client can verify
// serves nobody, and its operator learns it at the start, not at the first scrape).  Relative paths
// are taken from the file's directory.  Passwords are checked by the C library's crypt (libxcrypt's
// bcrypt).
#ifndef VEX_HOST_TOOLS_WEB_CONFIG_H
#define VEX_HOST_TOOLS_WEB_CONFIG_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vextools {

// Which client certificates a TLS server asks for and how it checks them.
enum class ClientAuth {
    kNoClientCert,                // asks for none
    kRequestClientCert,           // asks for one, takes the connection without or with any
    kRequireAnyClientCert,        // needs one, checks it against nothing
    kVerifyClientCertIfGiven,     // one that is given must be signed by client_ca_file
    kRequireAndVerifyClientCert,  // needs one signed by client_ca_file
};

struct WebConfig {
    std::string certFile;
    std::string keyFile;
    std::string clientCaFile;
    ClientAuth clientAuth = ClientAuth::kNoClientCert;  // with client_ca_file and no client_auth_type: verified
    int minVersion = 0x0303;                            // TLS1_2_VERSION
    int maxVersion = 0;                                 // 0: the highest the library has
    std::vector<std::string> cipherSuites;              // OpenSSL's names; empty: its defaults
    bool preferServerCipherSuites = false;
    std::vector<std::string> curves;  // OpenSSL's group names; empty: its defaults
    // A verified client certificate must name one of these (a DNS name, e-mail address or IP address
    // of its subjectAltName, matched exactly); empty: any that the authority signed.
    std::vector<std::string> clientAllowedSans;
    std::vector<std::pair<std::string, std::string>> headers;  // added to every answer
    std::map<std::string, std::string> users;                  // user name -> bcrypt hash

    bool tls() const { return !certFile.empty(); }
};

// Parses the text of a web configuration file found in `directory`.  False and `*error` ("line N:
// ...") for anything it does not take.
bool parseWebConfig(std::string_view text, const std::string& directory, WebConfig* config, std::string* error);
// Reads and parses the file at `path`.
bool loadWebConfig(const std::string& path, WebConfig* config, std::string* error);

// The OpenSSL name of a TLS 1.2 cipher suite's IANA name ("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256" ->
// "ECDHE-RSA-AES128-GCM-SHA256"), or nothing for a name it does not take.
std::optional<std::string> opensslCipherName(std::string_view ianaName);

// Checks an Authorization header against the configured users.  A pair that was checked once is
// remembered (bcrypt takes tens of milliseconds by design, and a scraper sends the same pair each
// time); at most a bounded number of them.
//
// An unknown user's password is checked against a dummy hash of the configured cost, so that a wrong
// password costs the same whether its user exists or not; a password or user holding a NUL is refused
// (crypt would read the password only up to it).
class BasicAuth {
public:
    explicit BasicAuth(std::map<std::string, std::string> users);
    bool enabled() const { return !users_.empty(); }
    // True when `header` is "Basic <base64 of user:password>" for a configured user and password.
    bool admits(std::string_view header);
    // The passwords checked by bcrypt so far (remembered pairs are not), for the tests of equal cost.
    uint64_t hashChecks() const { return hashChecks_.load(); }

private:
    bool checkPassword(const std::string& password, const std::string& hash);

    static constexpr std::size_t kRemembered = 64;
    std::map<std::string, std::string> users_;
    std::string dummyHash_;
    std::atomic<uint64_t> hashChecks_{0};
    std::mutex mutex_;
    std::set<std::string> admitted_;  // decoded "user:password" pairs already checked
};

// Base64 (RFC 4648, with padding) decoded; false for any other character or a bad length.
bool decodeBase64(std::string_view text, std::string* bytes);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_WEB_CONFIG_H
