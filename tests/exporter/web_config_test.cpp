// The web configuration file as the exporter reads it, and basic authentication against its users.
#include "host/tools/exporter/web_config.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(WebConfig, TakesTlsAndUsers) {
    vextools::WebConfig config;
    std::string error;
    ASSERT_TRUE(
        vextools::parseWebConfig("# the exporter's\n"
                                 "tls_server_config:\n"
                                 "  cert_file: server.crt\n"
                                 "  key_file: '/etc/vex/server.key'   # absolute\n"
                                 "  client_ca_file: \"ca dir/ca.crt\"\n"
                                 "basic_auth_users:\r\n"
                                 "  prometheus: $2y$10$abcdefghijklmnopqrstuv  # bcrypt\n",
                                 "/conf", &config, &error))
        << error;
    EXPECT_EQ(config.certFile, "/conf/server.crt");
    EXPECT_EQ(config.keyFile, "/etc/vex/server.key");
    EXPECT_EQ(config.clientCaFile, "/conf/ca dir/ca.crt");
    ASSERT_EQ(config.users.size(), 1u);
    EXPECT_EQ(config.users.at("prometheus"), "$2y$10$abcdefghijklmnopqrstuv");
    EXPECT_TRUE(config.tls());
}

TEST(WebConfig, RefusesWhatItDoesNotTakeAndNamesTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"tls_config:\n  cert_file: a\n",
         "line 1: unknown setting 'tls_config' (tls_server_config or basic_auth_users)"},
        {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS13\n",
         "line 4: unknown TLS setting 'min_version' (cert_file, key_file or client_ca_file)"},
        {"basic_auth_users:\n  alice: secret\n", "line 2: the password of 'alice' is not a bcrypt hash"},
        {"basic_auth_users:\n\talice: $2y$10$x\n", "line 2: a tab (indent with blanks)"},
        {"  cert_file: a\n", "line 1: an indented line outside a section"},
        {"tls_server_config: yes\n", "line 1: 'tls_server_config' takes indented lines, not a value"},
        {"tls_server_config:\n  cert_file:\n", "line 2: 'cert_file' has no value"},
        {"tls_server_config:\n  cert_file: 'a\n", "line 2: a quoted value is not closed"},
        {"tls_server_config:\n  just a line\n", "line 2: not 'key: value'"},
        {"tls_server_config:\n  cert_file: a\n", "tls_server_config needs both cert_file and key_file"},
        {"tls_server_config:\n  key_file: a\n", "tls_server_config needs both cert_file and key_file"},
        {"tls_server_config:\n  client_ca_file: ca.crt\n", "client_ca_file needs cert_file and key_file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vextools::WebConfig config;
        std::string error;
        EXPECT_FALSE(vextools::parseWebConfig(c.text, "", &config, &error));
        EXPECT_EQ(error, c.error);
    }
}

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
    for (const char* bad : {"YTpiYw=", "YT=iYw==", "YTpi!w==", "Y===", "=YTp"}) {
        EXPECT_FALSE(vextools::decodeBase64(bad, &bytes)) << bad;
    }
}

std::string bcryptOf(const char* password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    EXPECT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    return crypt_r(password, salt, &data);
}

TEST(BasicAuth, AdmitsOnlyAConfiguredUserWithItsPassword) {
    vextools::BasicAuth auth({{"alice", bcryptOf("s3cret")}, {"bob", "$2b$04$not.a.usable.hash"}});
    ASSERT_TRUE(auth.enabled());
    // Twice: the second time from what it remembers.
    EXPECT_TRUE(auth.admits("Basic YWxpY2U6czNjcmV0"));  // alice:s3cret
    EXPECT_TRUE(auth.admits("Basic YWxpY2U6czNjcmV0"));
    EXPECT_FALSE(auth.admits("Basic YWxpY2U6czNjcmV1"));  // alice:s3creu
    EXPECT_FALSE(auth.admits("Basic Ym9iOnMzY3JldA=="));  // bob:s3cret, whose hash crypt cannot use
    EXPECT_FALSE(auth.admits("Basic Y2Fyb2w6czNjcmV0"));  // carol:s3cret
    EXPECT_FALSE(auth.admits("Bearer YWxpY2U6czNjcmV0"));
    EXPECT_FALSE(auth.admits("Basic YWxpY2U"));
    EXPECT_FALSE(auth.admits(""));
    EXPECT_FALSE(vextools::BasicAuth({}).enabled());
}

}  // namespace
