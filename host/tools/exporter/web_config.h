// The exporter's web configuration file: TLS and basic authentication, written as Prometheus's own
// exporters take them (--web.config.file):
//
//     tls_server_config:
//       cert_file: server.crt
//       key_file: server.key
//       client_ca_file: clients.crt     # optional: clients must then show a certificate it signed
//     basic_auth_users:
//       prometheus: $2y$10$...          # bcrypt hash of the password
//
// The file is read as that small YAML subset: two sections of "key: value" lines, values plain or
// quoted, comments after '#'.  Anything else (another key, a tab, a nested value, a user named twice,
// a user name that is not one, a password that is not a bcrypt hash) is refused with its line, so
// that a setting is never silently ignored.  loadWebConfig also refuses what would fail open or serve
// nothing: a path that is not a regular file, a certificate or CA file that holds no certificate or
// one that has expired or is not valid yet (refused rather than warned about: an exporter that no
// client can verify serves nobody, and its operator learns it at the start, not at the first scrape).  Relative paths
// are taken from the file's directory.  Passwords are checked by the C library's crypt (libxcrypt's bcrypt).
#ifndef VEX_HOST_TOOLS_WEB_CONFIG_H
#define VEX_HOST_TOOLS_WEB_CONFIG_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vextools {

struct WebConfig {
    std::string certFile;
    std::string keyFile;
    std::string clientCaFile;
    std::map<std::string, std::string> users;  // user name -> bcrypt hash

    bool tls() const { return !certFile.empty(); }
};

// Parses the text of a web configuration file found in `directory`.  False and `*error` ("line N:
// ...") for anything it does not take.
bool parseWebConfig(std::string_view text, const std::string& directory, WebConfig* config, std::string* error);
// Reads and parses the file at `path`.
bool loadWebConfig(const std::string& path, WebConfig* config, std::string* error);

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
