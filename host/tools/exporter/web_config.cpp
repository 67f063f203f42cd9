// Reading the exporter's web configuration and checking basic authentication.
#include "host/tools/exporter/web_config.h"

#include <crypt.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "host/common/terminal_text.h"
#include "host/tools/hub/file_text.h"

namespace vextools {
namespace {

std::string_view trim(std::string_view text) {
    std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

// A value: plain (up to a comment) or in single or double quotes.
bool scalar(std::string_view text, std::string* value, std::string* why) {
    text = trim(text);
    if (!text.empty() && (text.front() == '\'' || text.front() == '"')) {
        const char quote = text.front();
        std::size_t close = text.find(quote, 1);
        if (close == std::string_view::npos) {
            *why = "a quoted value is not closed";
            return false;
        }
        std::string_view rest = trim(text.substr(close + 1));
        if (!rest.empty() && rest.front() != '#') {
            *why = "text after a quoted value";
            return false;
        }
        *value = std::string(text.substr(1, close - 1));
        return true;
    }
    if (std::size_t comment = text.find(" #"); comment != std::string_view::npos) text = trim(text.substr(0, comment));
    *value = std::string(text);
    return true;
}

std::string resolve(const std::string& directory, const std::string& path) {
    std::filesystem::path file(path);
    return file.is_absolute() || directory.empty() ? path : (std::filesystem::path(directory) / file).string();
}

// bcrypt's own form: $2a$, $2b$ or $2y$, a cost of two digits from 04 to 31, '$', then 22 characters of
// salt and 31 of hash in bcrypt's base64 alphabet.  Anything else would be a hash that crypt cannot
// use, and its user one that can never log in, or a typo that hides a password in plain text.
bool isBcryptHash(std::string_view hash) {
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return false;
    return hash.substr(7).find_first_not_of("./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") ==
           std::string_view::npos;
}

// A user name: 1 to 64 of letters, digits and . _ @ + -, not beginning with '-' (a YAML list item,
// "- prom", is no user).  Basic authentication ends the name at its first ':', so none may hold one.
bool isUserName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '-') return false;
    return name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._@+-") ==
           std::string_view::npos;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// A TLS file of the configuration: a regular file that can be read.  False and `*why` otherwise.
bool isReadableFile(const std::string& path, std::string* why) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        *why = "cannot read " + vexhost::terminalSafe(path) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *why = vexhost::terminalSafe(path) + " is not a regular file";
        return false;
    }
    return true;
}

// The certificates of a PEM file: at least one, and each valid now.  A CA file that holds none would
// refuse every client; an expired certificate would be refused by every client (or, as an authority,
// would admit none): the exporter says so at its start instead of serving what cannot work.
bool checkCertificates(const std::string& setting, const std::string& path, std::string* why) {
    if (!isReadableFile(path, why)) {
        *why = setting + " " + *why;
        return false;
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
    if (bio == nullptr) {
        *why = setting + " cannot read " + vexhost::terminalSafe(path);
        return false;
    }
    int count = 0;
    while (true) {
        std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (certificate == nullptr) break;
        ++count;
        if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) <= 0) {
            *why =
                setting + " " + vexhost::terminalSafe(path) + ": certificate " + std::to_string(count) + " has expired";
            return false;
        }
        if (X509_cmp_current_time(X509_get0_notBefore(certificate.get())) >= 0) {
            *why = setting + " " + vexhost::terminalSafe(path) + ": certificate " + std::to_string(count) +
                   " is not valid yet";
            return false;
        }
    }
    ERR_clear_error();  // the end of the file is an error of PEM_read_bio_X509's
    if (count == 0) {
        *why = setting + " " + vexhost::terminalSafe(path) + " holds no PEM certificate";
        return false;
    }
    return true;
}

// What the TLS settings name is there and usable now.
bool checkTlsFiles(const WebConfig& config, std::string* why) {
    if (!config.tls()) return true;
    if (!checkCertificates("cert_file", config.certFile, why)) return false;
    if (!isReadableFile(config.keyFile, why)) {
        *why = "key_file " + *why;
        return false;
    }
    return config.clientCaFile.empty() || checkCertificates("client_ca_file", config.clientCaFile, why);
}

// Equal texts in a time that does not depend on where they differ.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool passwordMatches(const std::string& password, const std::string& hash) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    // crypt_r answers a text beginning with '*' for a hash it cannot use.
    return result != nullptr && result[0] != '*' && sameText(result, hash);
}

}  // namespace

namespace {

enum class Section { kNone, kTls, kHttp, kUsers };

// A setting whose value is indented lines below it: a list ("- item") or, for headers, a map.
enum class Nested { kNone, kCipherSuites, kCurves, kAllowedSans, kHeaders };

struct CipherName {
    const char* iana;
    const char* openssl;
};

// The TLS 1.2 suites with forward secrecy or AEAD that the library offers, by the names of the
// registry; the CBC suites without ECDHE are kept for the clients that have no other.  RC4 and 3DES
// are not taken: the library's security level refuses them anyway.
constexpr CipherName kCipherNames[] = {
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
};

struct NamedValue {
    const char* name;
    int value;
};

constexpr NamedValue kVersions[] = {{"TLS10", 0x0301}, {"TLS11", 0x0302}, {"TLS12", 0x0303}, {"TLS13", 0x0304}};

struct NamedAuth {
    const char* name;
    ClientAuth value;
};

constexpr NamedAuth kClientAuths[] = {
    {"NoClientCert", ClientAuth::kNoClientCert},
    {"RequestClientCert", ClientAuth::kRequestClientCert},
    {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
};

struct CurveName {
    const char* name;
    const char* group;
};

constexpr CurveName kCurves[] = {
    {"CurveP256", "P-256"}, {"CurveP384", "P-384"}, {"CurveP521", "P-521"}, {"X25519", "X25519"}};

// Headers that the server writes itself or that belong to the exchange's framing and authentication:
// a configured one would contradict the server's, split a response, or pass for a login.
constexpr const char* kRefusedHeaders[] = {
    "Authorization",
    "Proxy-Authorization",
    "WWW-Authenticate",
    "Proxy-Authenticate",
    "Content-Type",
    "Content-Length",
    "Content-Encoding",
    "Content-Range",
    "Transfer-Encoding",
    "Connection",
    "Keep-Alive",
    "Upgrade",
    "Trailer",
    "TE",
    "Date",
    "Host",
    "Location",
    "Set-Cookie",
    "Accept-Ranges",
};

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A header's name: one token of HTTP's.
bool isHeaderName(std::string_view name) {
    return !name.empty() && name.size() <= 128 &&
           name.find_first_not_of("!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
               std::string_view::npos;
}

// A header's value: visible ASCII, blanks and tabs; no line break could end the header early.
bool isHeaderValue(std::string_view value) {
    return value.size() <= 4096 && std::ranges::all_of(value, [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
           });
}

// The items of a flow list "[a, 'b']", or why it is not one.
std::string flowList(std::string_view text, std::vector<std::string>* items) {
    text = trim(text);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return "not a list ('- item' lines or [a, b])";
    text = trim(text.substr(1, text.size() - 2));
    while (!text.empty()) {
        std::size_t comma = text.find(',');
        std::string item;
        std::string why;
        if (!scalar(text.substr(0, comma), &item, &why)) return why;
        if (item.empty()) return "an empty item in a list";
        items->push_back(item);
        text = comma == std::string_view::npos ? std::string_view() : trim(text.substr(comma + 1));
        if (comma != std::string_view::npos && text.empty()) return "an empty item in a list";
    }
    return {};
}

// The section that a line without indent opens, or why it opens none.
std::string openSection(const std::string& key, const std::string& value, Section* section) {
    if (!value.empty()) return "'" + vexhost::terminalSafe(key) + "' takes indented lines, not a value";
    if (key == "tls_server_config") {
        *section = Section::kTls;
    } else if (key == "http_server_config") {
        *section = Section::kHttp;
    } else if (key == "basic_auth_users") {
        *section = Section::kUsers;
    } else {
        return "unknown setting '" + vexhost::terminalSafe(key) +
               "' (tls_server_config, http_server_config or basic_auth_users)";
    }
    return {};
}

std::string takeCipher(const std::string& name, WebConfig* config) {
    std::optional<std::string> openssl = opensslCipherName(name);
    if (!openssl) {
        return "unknown cipher suite '" + vexhost::terminalSafe(name) +
               "' (the TLS 1.2 suites by their IANA names, e.g. TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256)";
    }
    config->cipherSuites.push_back(*openssl);
    return {};
}

std::string takeCurve(const std::string& name, WebConfig* config) {
    for (const CurveName& curve : kCurves) {
        if (name == curve.name) {
            config->curves.emplace_back(curve.group);
            return {};
        }
    }
    return "unknown curve '" + vexhost::terminalSafe(name) + "' (CurveP256, CurveP384, CurveP521 or X25519)";
}

std::string takeHeader(const std::string& name, const std::string& value, WebConfig* config) {
    if (!isHeaderName(name)) return "'" + vexhost::terminalSafe(name) + "' is not a header name";
    for (const char* refused : kRefusedHeaders) {
        if (sameWord(name, refused)) return "the header '" + name + "' is the server's own and cannot be set";
    }
    if (value.empty()) return "the header '" + name + "' has no value";
    if (!isHeaderValue(value)) return "the value of the header '" + name + "' holds a control or non-ASCII byte";
    for (const auto& header : config->headers) {
        if (sameWord(header.first, name)) return "the header '" + name + "' is set already";
    }
    config->headers.emplace_back(name, value);
    return {};
}

// One item of the nested setting `nested`.
std::string takeItem(Nested nested, const std::string& item, WebConfig* config) {
    if (nested == Nested::kCipherSuites) return takeCipher(item, config);
    if (nested == Nested::kCurves) return takeCurve(item, config);
    if (nested == Nested::kAllowedSans) {
        if (!isHeaderValue(item) || item.find(' ') != std::string::npos)
            return "'" + vexhost::terminalSafe(item) + "' is not a name of a certificate";
        config->clientAllowedSans.push_back(item);
        return {};
    }
    return "a list item where none is taken";
}

// The items of a setting given as a flow list, taken by `take`.
std::string takeFlowList(const std::string& value, Nested nested, WebConfig* config) {
    std::vector<std::string> items;
    if (std::string why = flowList(value, &items); !why.empty()) return why;
    for (const std::string& item : items) {
        if (std::string why = takeItem(nested, item, config); !why.empty()) return why;
    }
    return {};
}

std::string takeBool(const std::string& key, const std::string& value, bool* flag) {
    if (value == "true") {
        *flag = true;
    } else if (value == "false") {
        *flag = false;
    } else {
        return "'" + key + "' is true or false";
    }
    return {};
}

std::string takeVersion(const std::string& key, const std::string& value, int* version) {
    for (const NamedValue& named : kVersions) {
        if (value == named.name) {
            *version = named.value;
            return {};
        }
    }
    return "'" + key + "' is TLS10, TLS11, TLS12 or TLS13, not '" + vexhost::terminalSafe(value) + "'";
}

std::string takeClientAuth(const std::string& value, WebConfig* config, bool* given) {
    for (const NamedAuth& named : kClientAuths) {
        if (value == named.name) {
            config->clientAuth = named.value;
            *given = true;
            return {};
        }
    }
    return "client_auth_type '" + vexhost::terminalSafe(value) +
           "' is not one of NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, "
           "RequireAndVerifyClientCert";
}

struct ParseState {
    Section section = Section::kNone;
    Nested nested = Nested::kNone;  // the setting whose indented lines follow
    std::size_t nestedIndent = 0;   // its own indent: its items are indented further
    bool clientAuthGiven = false;
};

// One `key: value` of the TLS section.
std::string takeTlsSetting(const std::string& key, const std::string& value, const std::string& directory,
                           WebConfig* config, ParseState* state) {
    if (key == "cipher_suites" || key == "curve_preferences" || key == "client_allowed_sans") {
        const Nested nested = key == "cipher_suites"       ? Nested::kCipherSuites
                              : key == "curve_preferences" ? Nested::kCurves
                                                           : Nested::kAllowedSans;
        if (value.empty()) {
            state->nested = nested;
            return {};
        }
        return takeFlowList(value, nested, config);
    }
    if (value.empty()) return "'" + vexhost::terminalSafe(key) + "' has no value";
    if (key == "cert_file") {
        config->certFile = resolve(directory, value);
    } else if (key == "key_file") {
        config->keyFile = resolve(directory, value);
    } else if (key == "client_ca_file") {
        config->clientCaFile = resolve(directory, value);
    } else if (key == "client_auth_type") {
        return takeClientAuth(value, config, &state->clientAuthGiven);
    } else if (key == "min_version" || key == "max_version") {
        return takeVersion(key, value, key == "min_version" ? &config->minVersion : &config->maxVersion);
    } else if (key == "prefer_server_cipher_suites") {
        return takeBool(key, value, &config->preferServerCipherSuites);
    } else if (key == "cert" || key == "key" || key == "client_ca") {
        return "'" + key + "' (a PEM text in the file) is not taken: give " + key + "_file";
    } else {
        return "unknown TLS setting '" + vexhost::terminalSafe(key) +
               "' (cert_file, key_file, client_ca_file, client_auth_type, min_version, max_version, cipher_suites, "
               "prefer_server_cipher_suites, curve_preferences or client_allowed_sans)";
    }
    return {};
}

// One `key: value` of the HTTP section.
std::string takeHttpSetting(const std::string& key, const std::string& value, ParseState* state) {
    if (key == "headers") {
        if (!value.empty()) return "'headers' takes indented 'Name: value' lines";
        state->nested = Nested::kHeaders;
        return {};
    }
    if (key == "http2") {
        bool http2 = false;
        if (std::string why = takeBool(key, value, &http2); !why.empty()) return why;
        return http2 ? "http2: true is not taken: the server speaks HTTP/1.1 only" : std::string();
    }
    return "unknown HTTP setting '" + vexhost::terminalSafe(key) + "' (headers or http2)";
}

// One indented `key: value` of the section, taken into `*config`, or why it is refused.
std::string takeSetting(const std::string& key, const std::string& value, const std::string& directory,
                        WebConfig* config, ParseState* state) {
    if (state->section == Section::kTls) return takeTlsSetting(key, value, directory, config, state);
    if (state->section == Section::kHttp) return takeHttpSetting(key, value, state);
    if (state->section != Section::kUsers) return "an indented line outside a section";
    if (value.empty()) return "'" + vexhost::terminalSafe(key) + "' has no value";
    if (!isUserName(key)) {
        return "'" + vexhost::terminalSafe(key) +
               "' is not a user name (1 to 64 letters, digits and . _ @ + -, not first '-')";
    }
    if (!isBcryptHash(value)) return "the password of '" + vexhost::terminalSafe(key) + "' is not a bcrypt hash";
    if (!config->users.emplace(key, value).second) return "'" + vexhost::terminalSafe(key) + "' is a user already";
    return {};
}

bool needsAuthority(ClientAuth auth) {
    return auth == ClientAuth::kVerifyClientCertIfGiven || auth == ClientAuth::kRequireAndVerifyClientCert;
}

// What the settings together must hold, or why they do not; the client authentication that
// client_ca_file alone means.
std::string checkTogether(WebConfig* config, const ParseState& state) {
    if (config->tls() != !config->keyFile.empty()) return "tls_server_config needs both cert_file and key_file";
    const bool tlsSettings = !config->clientCaFile.empty() || state.clientAuthGiven || !config->cipherSuites.empty() ||
                             !config->clientAllowedSans.empty() || !config->curves.empty() ||
                             config->preferServerCipherSuites || config->minVersion != 0x0303 ||
                             config->maxVersion != 0;
    if (tlsSettings && !config->tls()) return "the TLS settings need cert_file and key_file";
    if (!state.clientAuthGiven && !config->clientCaFile.empty())
        config->clientAuth = ClientAuth::kRequireAndVerifyClientCert;
    if (needsAuthority(config->clientAuth) && config->clientCaFile.empty())
        return "client_auth_type VerifyClientCertIfGiven and RequireAndVerifyClientCert need client_ca_file";
    if (!config->clientAllowedSans.empty() && !needsAuthority(config->clientAuth))
        return "client_allowed_sans needs client_auth_type VerifyClientCertIfGiven or RequireAndVerifyClientCert";
    if (config->clientAuth == ClientAuth::kNoClientCert && !config->clientCaFile.empty())
        return "client_ca_file is not used with client_auth_type NoClientCert";
    if (config->maxVersion != 0 && config->maxVersion < config->minVersion) return "max_version is below min_version";
    return {};
}

}  // namespace

std::optional<std::string> opensslCipherName(std::string_view ianaName) {
    for (const CipherName& name : kCipherNames) {
        if (ianaName == name.iana) return std::string(name.openssl);
    }
    return std::nullopt;
}

bool parseWebConfig(std::string_view text, const std::string& directory, WebConfig* config, std::string* error) {
    ParseState state;
    int lineNumber = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        if (line.find('\t') != std::string_view::npos) return fail("a tab (indent with blanks)");
        std::string_view content = trim(line);
        if (content.empty() || content.front() == '#') continue;
        const std::size_t indent = line.find_first_not_of(' ');
        const bool item = state.nested != Nested::kNone && indent > state.nestedIndent;
        if (!item) state.nested = Nested::kNone;
        std::string why;
        if (item && state.nested != Nested::kHeaders) {
            if (!content.starts_with("- ")) return fail("not a list item ('- item')");
            std::string value;
            if (!scalar(content.substr(2), &value, &why)) return fail(why);
            why = value.empty() ? "an empty item in a list" : takeItem(state.nested, value, config);
            if (!why.empty()) return fail(why);
            continue;
        }
        std::size_t colon = content.find(':');
        if (colon == std::string_view::npos || colon == 0) return fail("not 'key: value'");
        std::string key(trim(content.substr(0, colon)));
        std::string value;
        if (!scalar(content.substr(colon + 1), &value, &why)) return fail(why);
        if (item) {
            why = takeHeader(key, value, config);
        } else if (indent == 0) {
            why = openSection(key, value, &state.section);
        } else {
            why = takeSetting(key, value, directory, config, &state);
            state.nestedIndent = indent;
        }
        if (!why.empty()) return fail(why);
    }
    *error = checkTogether(config, state);
    return error->empty();
}

bool loadWebConfig(const std::string& path, WebConfig* config, std::string* error) {
    // A directory reads as no text at all, which is a configuration of nothing: plain HTTP for anyone.
    if (!isReadableFile(path, error)) return false;
    std::optional<std::string> text = readFile(path);
    if (!text) {
        *error = "cannot read " + vexhost::terminalSafe(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string why;
    if (!parseWebConfig(*text, std::filesystem::path(path).parent_path().string(), config, &why) ||
        !checkTlsFiles(*config, &why)) {
        *error = vexhost::terminalSafe(path) + ", " + why;
        return false;
    }
    return true;
}

bool decodeBase64(std::string_view text, std::string* bytes) {
    auto valueOf = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return false;
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        unsigned int group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=' && last && j >= 2 && (j == 3 || text[i + 3] == '=')) {
                ++padding;
                group <<= 6;
                continue;
            }
            int value = valueOf(c);
            if (value < 0 || padding > 0) return false;
            group = (group << 6) | static_cast<unsigned int>(value);
        }
        bytes->push_back(static_cast<char>((group >> 16) & 0xff));
        if (padding < 2) bytes->push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1) bytes->push_back(static_cast<char>(group & 0xff));
    }
    return true;
}

namespace {

// A hash of no password anyone sends, at the highest cost among `users`' hashes (10 when there are
// none): what an unknown user's password is checked against, so that it costs what a known one's does.
std::string dummyHash(const std::map<std::string, std::string>& users) {
    int cost = 0;
    for (const auto& [user, hash] : users) {
        if (isBcryptHash(hash)) cost = std::max(cost, (hash[4] - '0') * 10 + (hash[5] - '0'));
    }
    if (cost == 0) cost = 10;
    // A fixed salt: the hash is compared, never matched, so it needs no randomness.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    static const char kSaltBytes[16] = "vexexporter-dum";
    if (crypt_gensalt_rn("$2y$", static_cast<unsigned long>(cost), kSaltBytes, sizeof kSaltBytes, salt, sizeof salt) ==
        nullptr) {
        return {};
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_r("no password is this one", salt, data.get());
    return hash != nullptr && hash[0] != '*' ? std::string(hash) : std::string();
}

}  // namespace

BasicAuth::BasicAuth(std::map<std::string, std::string> users)
    : users_(std::move(users)), dummyHash_(dummyHash(users_)) {}

bool BasicAuth::checkPassword(const std::string& password, const std::string& hash) {
    ++hashChecks_;
    return passwordMatches(password, hash);
}

bool BasicAuth::admits(std::string_view header) {
    constexpr std::string_view kScheme = "Basic ";
    if (!header.starts_with(kScheme)) return false;
    std::string pair;
    if (!decodeBase64(trim(header.substr(kScheme.size())), &pair)) return false;
    std::size_t colon = pair.find(':');
    // crypt reads the password up to its first NUL: "s3cret\0junk" would pass for "s3cret".
    if (colon == std::string::npos || pair.find('\0') != std::string::npos) return false;
    auto user = users_.find(pair.substr(0, colon));
    if (user == users_.end()) {
        // The same work as for a known user's wrong password, so that user names cannot be told by time.
        (void)checkPassword(pair.substr(colon + 1), dummyHash_);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (admitted_.contains(pair)) return true;
    }
    if (!checkPassword(pair.substr(colon + 1), user->second)) return false;
    std::lock_guard lock(mutex_);
    if (admitted_.size() >= kRemembered) admitted_.clear();
    admitted_.insert(pair);
    return true;
}

}  // namespace vextools
