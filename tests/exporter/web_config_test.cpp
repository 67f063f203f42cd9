// The web configuration file as the exporter reads it, and basic authentication against its users.
#include "host/tools/exporter/web_config.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(WebConfig, TakesTlsAndUsers) {
    // The text below mixes what a hand-written file may hold: a comment line and trailing
    // comments, bare, single-quoted and double-quoted values, a blank inside a quoted path, a CRLF
    // line end, and a hash with its dollar signs unquoted.
    vextools::WebConfig config;
    std::string error;
    ASSERT_TRUE(vextools::parseWebConfig(
        "# the exporter's\n"
        "tls_server_config:\n"
        "  cert_file: server.crt\n"
        "  key_file: '/etc/vex/server.key'   # absolute\n"
        "  client_ca_file: \"ca dir/ca.crt\"\n"
        "basic_auth_users:\r\n"
        "  prometheus: $2y$10$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234  # bcrypt\n",
        "/conf", &config, &error))
        << error;
    // A relative path is joined to the directory passed as the second argument, and an absolute
    // one is kept as it is. The CA path shows that the quotes are dropped and the blank inside
    // them stays.
    EXPECT_EQ(config.certFile, "/conf/server.crt");
    EXPECT_EQ(config.keyFile, "/etc/vex/server.key");
    EXPECT_EQ(config.clientCaFile, "/conf/ca dir/ca.crt");
    ASSERT_EQ(config.users.size(), 1u);
    // The 60 characters of the hash, without the blanks and the comment that follow it on the
    // line.
    EXPECT_EQ(config.users.at("prometheus"), "$2y$10$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_TRUE(config.tls());
    EXPECT_EQ(config.clientAuth, vextools::ClientAuth::kRequireAndVerifyClientCert) << "the default with a CA";
    // No min_version was given, so this is the default.
    EXPECT_EQ(config.minVersion, TLS1_2_VERSION);
    EXPECT_TRUE(config.headers.empty());
}

TEST(WebConfig, TakesTheTlsKeysAndHeadersAsPrometheusExportersDo) {
    vextools::WebConfig config;
    std::string error;
    ASSERT_TRUE(
        vextools::parseWebConfig("tls_server_config:\n"
                                 "  cert_file: s.crt\n"
                                 "  key_file: s.key\n"
                                 "  client_auth_type: RequestClientCert\n"
                                 "  min_version: TLS13\n"
                                 "  max_version: TLS13\n"
                                 "  cipher_suites:\n"
                                 "    - TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256   # the first\n"
                                 "    - 'TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256'\n"
                                 "  prefer_server_cipher_suites: true\n"
                                 "  curve_preferences: [X25519, \"CurveP384\"]\n"
                                 "http_server_config:\n"
                                 "  headers:\n"
                                 "    X-Frame-Options: deny\n"
                                 "    Strict-Transport-Security: max-age=31536000; includeSubDomains\n"
                                 "  http2: false\n"
                                 "basic_auth_users:\n"
                                 "  prometheus: $2y$10$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234\n",
                                 "/conf", &config, &error))
        << error;
    // This type asks for a certificate without verifying it, so the file is accepted although it
    // names no CA.
    EXPECT_EQ(config.clientAuth, vextools::ClientAuth::kRequestClientCert);
    EXPECT_EQ(config.minVersion, TLS1_3_VERSION);
    EXPECT_EQ(config.maxVersion, TLS1_3_VERSION);
    // The file gives the IANA names and the configuration holds OpenSSL's names for them, in the
    // order of the file. The trailing comment and the quotes around the items are gone.
    EXPECT_EQ(config.cipherSuites,
              (std::vector<std::string>{"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-CHACHA20-POLY1305"}));
    EXPECT_TRUE(config.preferServerCipherSuites);
    // The inline list form is read as well as the item lines. CurveP384 becomes the library's
    // P-384, while X25519 has the same name in both.
    EXPECT_EQ(config.curves, (std::vector<std::string>{"X25519", "P-384"}));
    using Header = std::pair<std::string, std::string>;
    // Headers are held as pairs in file order. The second value keeps its semicolon and equals
    // sign, so a value runs to the end of its line.
    EXPECT_EQ(config.headers,
              (std::vector<Header>{{"X-Frame-Options", "deny"},
                                   {"Strict-Transport-Security", "max-age=31536000; includeSubDomains"}}));
    EXPECT_EQ(config.users.size(), 1u) << "a section after a nested setting";
    // A second configuration, since allowed names need a client certificate that is verified and
    // the first one just requests it. Here client_ca_file without a client_auth_type brings in the
    // verifying default, which is what lets client_allowed_sans pass.
    vextools::WebConfig allowing;
    ASSERT_TRUE(
        vextools::parseWebConfig("tls_server_config:\n  cert_file: a\n  key_file: b\n  client_ca_file: c\n"
                                 "  client_allowed_sans:\n    - prometheus.example\n    - 10.0.0.7\n",
                                 "", &allowing, &error))
        << error;
    // A DNS name and an IP address are both taken, as plain text and in order.
    EXPECT_EQ(allowing.clientAllowedSans, (std::vector<std::string>{"prometheus.example", "10.0.0.7"}));
}

// Every name of the table is one that the TLS library knows as a TLS 1.2 suite: a typo in the table
// would pass the file's check and fail only at the handshake.
TEST(WebConfig, EveryCipherSuiteNameIsOneTheLibraryOffers) {
    // The names are written out here, so a suite added to the table is covered by this test once
    // it is added to this list too.
    const char* names[] = {"TLS_RSA_WITH_AES_128_CBC_SHA",
                           "TLS_RSA_WITH_AES_256_CBC_SHA",
                           "TLS_RSA_WITH_AES_128_CBC_SHA256",
                           "TLS_RSA_WITH_AES_128_GCM_SHA256",
                           "TLS_RSA_WITH_AES_256_GCM_SHA384",
                           "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA",
                           "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
                           "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA",
                           "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA",
                           "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256",
                           "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256",
                           "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                           "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
                           "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
                           "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
                           "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
                           "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"};
    // No connection is made: the context serves to have the library parse each name and list what
    // it selected.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    ASSERT_NE(context, nullptr);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::optional<std::string> openssl = vextools::opensslCipherName(name);
        // Checked before the value is dereferenced below.
        ASSERT_TRUE(openssl);
        const SSL_CIPHER* found = nullptr;
        // A result of 1 means that the library selected at least one cipher from the text.
        if (SSL_CTX_set_cipher_list(context, openssl->c_str()) == 1) {
            STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
            // The list has to be searched by name, because TLS 1.3 suites are configured
            // separately and can stand in it beside the one asked for.
            for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
                const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
                // The comparison is of text, since the left side is a std::string. The cipher
                // found belongs to the library and is not freed here.
                if (*openssl == SSL_CIPHER_get_name(cipher)) found = cipher;
            }
        }
        // Null here means that the library refused the name or did not list it. A table entry that
        // pairs a name with some other real suite would get past this point, and is caught by the
        // comparison of standard names that follows.
        ASSERT_NE(found, nullptr);
        // The library's own record of the suite's standard name.
        EXPECT_STREQ(SSL_CIPHER_standard_name(found), name);
    }
    SSL_CTX_free(context);
    // The table is for the suites up to TLS 1.2, so a TLS 1.3 name gives no value.
    EXPECT_FALSE(vextools::opensslCipherName("TLS_AES_128_GCM_SHA256")) << "a TLS 1.3 suite";
}

TEST(WebConfig, RefusesWhatItDoesNotTakeAndNamesTheLine) {
    // A text and the exact message it must produce. The full message is compared, so rewording
    // one, or adding a setting to a list of names inside it, means changing the rows here.
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"tls_config:\n  cert_file: a\n",
         "line 1: unknown setting 'tls_config' (tls_server_config, http_server_config or basic_auth_users)"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_versio: TLS13\n",
         "line 4: unknown TLS setting 'min_versio' (cert_file, key_file, client_ca_file, client_auth_type, "
         "min_version, max_version, cipher_suites, prefer_server_cipher_suites, curve_preferences or "
         "client_allowed_sans)"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS1.3\n",
         "line 4: 'min_version' is TLS10, TLS11, TLS12 or TLS13, not 'TLS1.3'"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS13\n  max_version: TLS12\n",
         "max_version is below min_version"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: RequireClientCert\n",
         "line 4: client_auth_type 'RequireClientCert' is not one of NoClientCert, RequestClientCert, "
         "RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: VerifyClientCertIfGiven\n",
         "client_auth_type VerifyClientCertIfGiven and RequireAndVerifyClientCert need client_ca_file"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_ca_file: c\n  client_auth_type: NoClientCert\n",
         "client_ca_file is not used with client_auth_type NoClientCert"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites:\n"
         "    - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\n    - TLS_RSA_WITH_RC4_128_SHA\n",
         "line 6: unknown cipher suite 'TLS_RSA_WITH_RC4_128_SHA' (the TLS 1.2 suites by their IANA names, e.g. "
         "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256)"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: [ECDHE-RSA-AES128-GCM-SHA256]\n",
         "line 4: unknown cipher suite 'ECDHE-RSA-AES128-GCM-SHA256' (the TLS 1.2 suites by their IANA names, e.g. "
         "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256)"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites:\n    TLS_X: 1\n",
         "line 5: not a list item ('- item')"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256\n",
         "line 4: not a list ('- item' lines or [a, b])"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  curve_preferences: [X25519, P-256]\n",
         "line 4: unknown curve 'P-256' (CurveP256, CurveP384, CurveP521 or X25519)"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  prefer_server_cipher_suites: yes\n",
         "line 4: 'prefer_server_cipher_suites' is true or false"},
        {"tls_server_config:\n  cert: -----BEGIN CERTIFICATE-----\n",
         "line 2: 'cert' (a PEM text in the file) is not taken: give cert_file"},
        {"tls_server_config:\n  min_version: TLS13\n", "the TLS settings need cert_file and key_file"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_allowed_sans: [x]\n",
         "client_allowed_sans needs client_auth_type VerifyClientCertIfGiven or RequireAndVerifyClientCert"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_ca_file: c\n  client_allowed_sans:\n"
         "    - a b\n",
         "line 6: 'a b' is not a name of a certificate"},
        {"http_server_config:\n  headers:\n    Content-Type: text/html\n",
         "line 3: the header 'Content-Type' is the server's own and cannot be set"},
        {"http_server_config:\n  headers:\n    authorization: Basic eDp5\n",
         "line 3: the header 'authorization' is the server's own and cannot be set"},
        {"http_server_config:\n  headers:\n    X-A: 1\n    x-a: 2\n", "line 4: the header 'x-a' is set already"},
        {"http_server_config:\n  headers:\n    X A: 1\n", "line 3: 'X A' is not a header name"},
        {"http_server_config:\n  headers:\n    X-A: caf\xc3\xa9\n",
         "line 3: the value of the header 'X-A' holds a control or non-ASCII byte"},
        {"http_server_config:\n  headers:\n    X-A:\n", "line 3: the header 'X-A' has no value"},
        {"http_server_config:\n  headers: deny\n", "line 2: 'headers' takes indented 'Name: value' lines"},
        {"http_server_config:\n  http2: true\n", "line 2: http2: true is not taken: the server speaks HTTP/1.1 only"},
        {"http_server_config:\n  rate_limit: 1\n", "line 2: unknown HTTP setting 'rate_limit' (headers or http2)"},
        {"basic_auth_users:\n  alice: secret\n", "line 2: the password of 'alice' is not a bcrypt hash"},
        {"basic_auth_users:\n\talice: $2y$10$x\n", "line 2: a tab (indent with blanks)"},
        {"  cert_file: a\n", "line 1: an indented line outside a section"},
        {"tls_server_config: yes\n", "line 1: 'tls_server_config' takes indented lines, not a value"},
        {"tls_server_config:\n  cert_file:\n", "line 2: 'cert_file' has no value"},
        {"tls_server_config:\n  cert_file: 'a\n", "line 2: a quoted value is not closed"},
        {"tls_server_config:\n  just a line\n", "line 2: not 'key: value'"},
        {"tls_server_config:\n  cert_file: a\n", "tls_server_config needs both cert_file and key_file"},
        {"tls_server_config:\n  key_file: a\n", "tls_server_config needs both cert_file and key_file"},
        {"basic_auth_users:\n  prom: $2\n", "line 2: the password of 'prom' is not a bcrypt hash"},
        {"basic_auth_users:\n  prom: $2y$10$abcdefghijklmnopqrstuv\n",  // too short
         "line 2: the password of 'prom' is not a bcrypt hash"},
        {"basic_auth_users:\n  prom: $2y$03$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234\n",  // cost 3
         "line 2: the password of 'prom' is not a bcrypt hash"},
        {"basic_auth_users:\n  prom: $2x$10$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234\n",
         "line 2: the password of 'prom' is not a bcrypt hash"},
        {"basic_auth_users:\n  prom: $2y$10$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ0123!\n",
         "line 2: the password of 'prom' is not a bcrypt hash"},
        {"basic_auth_users:\n  prom: $2y$10$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234\n"
         "  prom: $2y$10$bbcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234\n",
         "line 3: 'prom' is a user already"},
        {"basic_auth_users:\n  - prom: $2y$10$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234\n",
         "line 2: '- prom' is not a user name (1 to 64 letters, digits and . _ @ + -, not first '-')"},
        {"basic_auth_users:\n  pr om: $2y$10$abcdefghijklmnopqrstuvABCDEFGHIJKLMNOPQRSTUVWXYZ01234\n",
         "line 2: 'pr om' is not a user name (1 to 64 letters, digits and . _ @ + -, not first '-')"},
        {"tls_server_config:\n  client_ca_file: ca.crt\n", "the TLS settings need cert_file and key_file"},
    };
    for (const Case& c : cases) {
        // Puts the configuration's text into the report of a failure, as the rows have no names.
        SCOPED_TRACE(c.text);
        // A new configuration and message for each row, so that nothing left from the row before
        // can satisfy the checks.
        vextools::WebConfig config;
        std::string error;
        // An expectation and not an assertion, so the remaining rows still run after a failure.
        // The base directory is empty because these texts are refused before any path matters.
        EXPECT_FALSE(vextools::parseWebConfig(c.text, "", &config, &error));
        EXPECT_EQ(error, c.error);
    }
}

// A self-signed certificate for `key` valid from `fromSeconds` to `toSeconds` from now, written as PEM.
bool writeCertificate(EVP_PKEY* key, long fromSeconds, long toSeconds, const std::string& path) {
    X509* certificate = X509_new();
    // The chain stops at the first step that fails. Version 2 means X.509 v3, as the field counts
    // from 0. The issuer is a copy of the subject, which makes the certificate self-signed.
    // Signing comes last because the signature covers the fields set before it, and it is tested
    // with > 0 because it returns the signature's size and not 1.
    bool made = certificate != nullptr && X509_set_version(certificate, 2) == 1 &&
                ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1) == 1 &&
                X509_gmtime_adj(X509_getm_notBefore(certificate), fromSeconds) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(certificate), toSeconds) != nullptr &&
                X509_set_pubkey(certificate, key) == 1 &&
                X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                                           reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1 &&
                X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) == 1 &&
                X509_sign(certificate, key, EVP_sha256()) > 0;
    // The file is opened after the certificate is complete, so a failure before this leaves no
    // empty file behind.
    std::FILE* out = made ? std::fopen(path.c_str(), "w") : nullptr;
    made = out != nullptr && PEM_write_X509(out, certificate) == 1;
    // fclose stands first so that it runs even if the write failed. Its result counts as well,
    // because buffered bytes may reach the disk just here.
    if (out != nullptr) made = std::fclose(out) == 0 && made;
    // Freeing a null certificate does nothing, so the path where X509_new failed needs no case of
    // its own. The key remains the caller's to free.
    X509_free(certificate);
    return made;
}

// What the files of a configuration must be for the exporter to start: each refusal, with its line.
TEST(WebConfig, RefusesFilesThatWouldFailOpenOrServeNobody) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes that run at the same time apart. A directory
    // left by an earlier process with the same id is removed first.
    const fs::path dir = fs::temp_directory_path() / ("web_config_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // One key signs the three certificates and is the key_file of the rows, so an expired or
    // future certificate is refused for its dates and not for a key that does not match.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_NE(key, nullptr);
    {
        std::FILE* out = std::fopen((dir / "server.key").c_str(), "w");
        ASSERT_NE(out, nullptr);
        // No cipher and no passphrase are given, so the key is written unencrypted and can be
        // loaded without a prompt.
        ASSERT_EQ(PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
        ASSERT_EQ(std::fclose(out), 0);
    }
    // Valid from an hour ago until a day from now. The next one ended an hour ago and the third
    // starts in an hour, margins far wider than the time the test takes.
    ASSERT_TRUE(writeCertificate(key, -3600, 86400, (dir / "server.crt").string()));
    ASSERT_TRUE(writeCertificate(key, -7200, -3600, (dir / "expired.crt").string()));
    ASSERT_TRUE(writeCertificate(key, 3600, 86400, (dir / "future.crt").string()));
    // The three certificates are written by now, and the key's file was closed above, so the key
    // is not needed again.
    EVP_PKEY_free(key);
    // A readable file that is no PEM text, used below as a CA file. The temporary stream is closed
    // at the end of the statement, so the content is on disk before anything reads it.
    std::ofstream(dir / "passwd") << "root:x:0:0:root:/root:/bin/bash\n";
    // A directory where a file is expected, used both as the configuration itself and as a CA
    // file.
    fs::create_directories(dir / "ca.d");

    const std::string d = dir.string();
    // The fields are strings and not pointers as in the table above, because the messages contain
    // the temporary directory and are put together at run time.
    struct Case {
        std::string name;  // the configuration's file, in `dir`
        std::string text;  // what it holds; empty: no file of that name is written
        std::string error;
    };
    // A section that is accepted by itself. The rows that start with it add one bad
    // client_ca_file, so that setting is what the refusal is about.
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    // A message about the configuration itself names just its path. One about a file it refers to
    // gives the configuration's path, then the setting, then that file's path, already resolved
    // against the directory. Certificates in a file are numbered from 1.
    const std::vector<Case> cases = {
        {"ca.d", "", d + "/ca.d is not a regular file"},
        {"none.yml", "", "cannot read " + d + "/none.yml: No such file or directory"},
        {"passwd.yml", tls + "  client_ca_file: passwd\n",
         d + "/passwd.yml, client_ca_file " + d + "/passwd holds no PEM certificate"},
        {"dir.yml", tls + "  client_ca_file: ca.d\n",
         d + "/dir.yml, client_ca_file " + d + "/ca.d is not a regular file"},
        {"expired.yml", "tls_server_config:\n  cert_file: expired.crt\n  key_file: server.key\n",
         d + "/expired.yml, cert_file " + d + "/expired.crt: certificate 1 has expired"},
        {"future.yml", "tls_server_config:\n  cert_file: future.crt\n  key_file: server.key\n",
         d + "/future.yml, cert_file " + d + "/future.crt: certificate 1 is not valid yet"},
        {"expired_ca.yml", tls + "  client_ca_file: expired.crt\n",
         d + "/expired_ca.yml, client_ca_file " + d + "/expired.crt: certificate 1 has expired"},
        {"nokey.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: no.key\n",
         d + "/nokey.yml, key_file cannot read " + d + "/no.key: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two rows without text rely on this: ca.d must remain the directory made above, and
        // none.yml must not exist.
        if (!c.text.empty()) std::ofstream(dir / c.name) << c.text;
        vextools::WebConfig config;
        std::string error;
        EXPECT_FALSE(vextools::loadWebConfig((dir / c.name).string(), &config, &error));
        EXPECT_EQ(error, c.error);
    }
    // The same certificate as a CA file, valid: taken.
    std::ofstream(dir / "good.yml") << tls + "  client_ca_file: server.crt\n";
    vextools::WebConfig config;
    std::string error;
    // The counterpart to the refusals: the same section with a CA file that is in date loads, so
    // the rows above fail for the one thing each of them changes.
    EXPECT_TRUE(vextools::loadWebConfig((dir / "good.yml").string(), &config, &error)) << error;
    // After a failure the directory is kept, so that the files can be looked at.
    if (!HasFailure()) fs::remove_all(dir);
}

// Four characters carry 24 bits, or three bytes. YTpi is 24, 19, 41, 34 in the alphabet, which
// joined give the bytes 61 3A 62 in hex, a:b. One byte more needs two padding signs and two bytes
// more need one. The same string receives each result, so the decoder must replace its content and
// not append to it.
TEST(WebConfig, Base64DecodesPaddedTextOnly) {
    std::string bytes;
    ASSERT_TRUE(vextools::decodeBase64("YWxpY2U6czNjcmV0", &bytes));
    EXPECT_EQ(bytes, "alice:s3cret");
    ASSERT_TRUE(vextools::decodeBase64("YTpi", &bytes));
    EXPECT_EQ(bytes, "a:b");
    ASSERT_TRUE(vextools::decodeBase64("YTpiYw==", &bytes));
    EXPECT_EQ(bytes, "a:bc");
    ASSERT_TRUE(vextools::decodeBase64("YTpiY2Q=", &bytes));
    EXPECT_EQ(bytes, "a:bcd");
    // In order: a length that is not a multiple of four, padding in the middle, a character
    // outside the alphabet, a single character whose 6 bits do not fill a byte, and padding at the
    // start.
    for (const char* bad : {"YTpiYw=", "YT=iYw==", "YTpi!w==", "Y===", "=YTp"}) {
        EXPECT_FALSE(vextools::decodeBase64(bad, &bytes)) << bad;
    }
}

// Makes a hash at the lowest cost. The salt is random, so two calls for one password give
// different text that checks equally well.
std::string bcryptOf(const char* password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    // An ASSERT cannot be used here, because it returns without a value and this function returns
    // a string.
    EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data;
    // crypt_r wants its work area zeroed before the first use.
    std::memset(&data, 0, sizeof data);
    // The pointer returned leads into data, which ends with this function. The conversion to
    // std::string copies the text before that.
    return crypt_r(password, salt, &data);
}

// An unknown user's password costs one bcrypt check, as a known user's wrong one does, so that the
// time of a refusal does not tell which user names exist; a password with a NUL is refused, though
// what comes before the NUL is the password.
TEST(BasicAuth, AnUnknownUserCostsWhatAWrongPasswordDoesAndANulIsRefused) {
    vextools::BasicAuth auth({{"prom", bcryptOf("s3cret")}});
    // Builds the header from raw bytes, because the pairs with a NUL below are easier to state as
    // text than as ready-made base64.
    auto basic = [](const std::string& pair) {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < pair.size(); i += 3) {
            // Up to three bytes are packed into 24 bits, the first one highest, and a missing byte
            // leaves zeros. The casts to unsigned keep a byte above 127 from being sign-extended
            // into the bits of the others.
            uint32_t group = static_cast<uint8_t>(pair[i]) << 16;
            if (i + 1 < pair.size()) group |= static_cast<uint8_t>(pair[i + 1]) << 8;
            if (i + 2 < pair.size()) group |= static_cast<uint8_t>(pair[i + 2]);
            out += kAlphabet[(group >> 18) & 63];
            out += kAlphabet[(group >> 12) & 63];
            // A group of one byte has two padding signs and a group of two has one. The single
            // byte c, 63 in hex, splits into 24 and 48, which gives Yw==.
            out += i + 1 < pair.size() ? kAlphabet[(group >> 6) & 63] : '=';
            out += i + 2 < pair.size() ? kAlphabet[group & 63] : '=';
        }
        return "Basic " + out;
    };
    // The checks are counted as a difference from here, so any made while the object was built do
    // not disturb the numbers.
    uint64_t before = auth.hashChecks();
    EXPECT_FALSE(auth.admits(basic("prom:wrong")));
    EXPECT_EQ(auth.hashChecks(), before + 1);
    EXPECT_FALSE(auth.admits(basic("nobody:wrong")));
    // One more than after the wrong password: the unknown name has cost a hash check as well.
    EXPECT_EQ(auth.hashChecks(), before + 2);
    // The length is given because a string made from the literal alone would end at the NUL: 11
    // characters, the NUL and 4 more make 16.
    EXPECT_FALSE(auth.admits(basic(std::string("prom:s3cret\0junk", 16))));
    // The same with the NUL in the user name, where the text before it is a configured user.
    EXPECT_FALSE(auth.admits(basic(std::string("prom\0:s3cret", 12))));
    // The right pair passes through the same encoder, which shows that the refusals above are not
    // due to a malformed header.
    EXPECT_TRUE(auth.admits(basic("prom:s3cret")));
}

TEST(BasicAuth, AdmitsOnlyAConfiguredUserWithItsPassword) {
    // The hash of bob starts like a bcrypt hash but cannot be used by crypt. It gets here because
    // this constructor is called directly, without the configuration parser that refuses such
    // text.
    vextools::BasicAuth auth({{"alice", bcryptOf("s3cret")}, {"bob", "$2b$04$not.a.usable.hash"}});
    ASSERT_TRUE(auth.enabled());
    // Twice: the second time from what it remembers.
    EXPECT_TRUE(auth.admits("Basic YWxpY2U6czNjcmV0"));  // alice:s3cret
    EXPECT_TRUE(auth.admits("Basic YWxpY2U6czNjcmV0"));
    // The password differs from the right one in the lowest bit of its last character. It is tried
    // after alice was admitted, so what is remembered of her must not let a near match in.
    EXPECT_FALSE(auth.admits("Basic YWxpY2U6czNjcmV1"));  // alice:s3creu
    // When crypt cannot use the stored hash, the answer must be a refusal, whatever the password.
    EXPECT_FALSE(auth.admits("Basic Ym9iOnMzY3JldA=="));  // bob:s3cret, whose hash crypt cannot use
    EXPECT_FALSE(auth.admits("Basic Y2Fyb2w6czNjcmV0"));  // carol:s3cret
    // The credentials are right but the scheme is not Basic.
    EXPECT_FALSE(auth.admits("Bearer YWxpY2U6czNjcmV0"));
    // Seven characters, so the base64 lacks its padding. The text it stands for, alice, has no
    // colon and no password either.
    EXPECT_FALSE(auth.admits("Basic YWxpY2U"));
    EXPECT_FALSE(auth.admits(""));
    // Without users there is nothing to check against, and enabled() tells the caller so.
    EXPECT_FALSE(vextools::BasicAuth({}).enabled());
}

}  // namespace
