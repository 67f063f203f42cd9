// The web configuration read again when its files change: the new users at the next call, a broken
// file that leaves the previous configuration serving (logged once), a new certificate's context.
#include "host/tools/exporter/live_web_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/password_hash.h"

namespace {

namespace fs = std::filesystem;
using vextest::bcrypt;

// Takes three bytes at a time as one 24-bit number and emits four 6-bit digits, so "a:b" gives
// "YTpi". A last group of two bytes ends in one '=', a last group of one byte in two: the final
// "ld" of "prom:old" becomes "bGQ=".
std::string base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast keeps a byte of 0x80 or more from being sign-extended, which would set the bits
        // of its neighbours as well.
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(value >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[value & 63] : '=';
    }
    return out;
}

std::string basic(const std::string& user, const std::string& password) {
    return "Basic " + base64(user + ":" + password);
}

class LiveWebConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's directory,
        // and the removal clears what an earlier process with the same id may have left.
        dir_ = fs::temp_directory_path() / ("live_web_config_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        log_ = std::tmpfile();
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // log_ for null before closing it.
        ASSERT_NE(log_, nullptr);
    }
    void TearDown() override {
        if (log_ != nullptr) std::fclose(log_);
        fs::remove_all(dir_);
    }

    // Writes `file` with `text` and a modification time of its own (`stamp` seconds after 2026-01-01),
    // so that the change is seen whatever the clock's resolution.
    void write(const std::string& file, const std::string& text, long stamp) {
        // The temporary stream is flushed and closed at the end of this statement. Were it still
        // open at utimensat, its later flush would replace the stamp with the current time. The
        // file is truncated in place, so a concurrent reader can find it empty for a moment.
        std::ofstream(dir_ / file, std::ios::trunc) << text;
        const timespec times[2] = {{1767225600 + stamp, 0}, {1767225600 + stamp, 0}};
        // A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / file).c_str(), times, 0), 0);
    }
    // Returns everything logged since SetUp, so the counts taken from it are cumulative within a
    // test. Reading to the end of the file also leaves the position there, so what the log writes
    // next is appended and not written over earlier lines.
    std::string logText() const {
        std::string text;
        std::rewind(log_);
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, log_) != nullptr) text += buffer;
        return text;
    }
    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        // The search resumes one character after each match, so overlapping matches would count
        // too.
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    std::string path(const std::string& file) const { return (dir_ / file).string(); }

    fs::path dir_;
    std::FILE* log_ = nullptr;
};

TEST_F(LiveWebConfigTest, ANewPasswordAppliesAtTheNextCallAndABrokenFileKeepsThePrevious) {
    const std::string oldHash = bcrypt("old");
    const std::string newHash = bcrypt("new");
    ASSERT_FALSE(oldHash.empty());
    write("web.yml", "basic_auth_users:\n  prom: '" + oldHash + "'\n", 1);
    // Declared before the configuration that is given its address, so it is destroyed after it.
    vextools::ExporterLog log(vextools::LogLevel::kInfo, vextools::LogFormat::kLogfmt, log_);
    std::string error;
    std::unique_ptr<vextools::LiveWebConfig> live = vextools::LiveWebConfig::watch(path("web.yml"), &log, &error);
    ASSERT_NE(live, nullptr) << error;
    EXPECT_TRUE(live->current()->auth->admits(basic("prom", "old")));
    EXPECT_EQ(logText(), "") << "nothing changed: nothing read again";

    // Both hashes have the same length, so the file's size does not change and cannot reveal the
    // new password.
    write("web.yml", "basic_auth_users:\n  prom: '" + newHash + "'\n", 2);
    EXPECT_FALSE(live->current()->auth->admits(basic("prom", "old")));
    EXPECT_TRUE(live->current()->auth->admits(basic("prom", "new")));
    // Two calls followed the change but one line is expected: the first call reloads, the second
    // finds nothing new.
    EXPECT_EQ(count(logText(), "level=info msg=\"web configuration reloaded\" file=" + path("web.yml") + "\n"), 1)
        << logText();

    // The password is the right one but in clear text, so the file is refused for its form; "new"
    // is still admitted below through the hash loaded before.
    write("web.yml", "basic_auth_users:\n  prom: new\n", 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(live->current()->auth->admits(basic("prom", "new")));
    const std::string refused = "level=error msg=\"web configuration not reloaded, the previous one serves\" err=\"" +
                                path("web.yml") + ", line 2: the password of 'prom' is not a bcrypt hash\"\n";
    EXPECT_EQ(count(logText(), refused), 1) << "once for the broken file, not at each call: " << logText();

    fs::remove(dir_ / "web.yml");
    EXPECT_TRUE(live->current()->auth->admits(basic("prom", "new"))) << "a file removed keeps what serves";
    // One error for the clear-text password and one for the missing file.
    EXPECT_EQ(count(logText(), "level=error"), 2) << logText();

    write("web.yml", "basic_auth_users:\n  other: '" + oldHash + "'\n", 4);
    // After two refusals a valid file is taken up again and replaces the users as a whole: prom is
    // gone, not merged with the new entry.
    EXPECT_FALSE(live->current()->auth->admits(basic("prom", "new")));
    EXPECT_TRUE(live->current()->auth->admits(basic("other", "old")));
    // The reloads are those of stamps 2 and 4; the refusal's wording, "not reloaded", does not
    // match this text.
    EXPECT_EQ(count(logText(), "web configuration reloaded"), 2) << logText();

    // Empty, as a file being written in place is for a moment: no users would admit everyone.
    write("web.yml", "", 5);
    EXPECT_TRUE(live->current()->auth->enabled());
    EXPECT_TRUE(live->current()->auth->admits(basic("other", "old")));
    EXPECT_EQ(count(logText(),
                    "err=\"" + path("web.yml") + ", basic authentication cannot be turned off without a restart\"\n"),
              1)
        << logText();
}

// Callers on many threads while the file changes under them: each state they get is whole (its users
// one file's or the other's, never a mixture), and after the last change every caller has the last.
TEST_F(LiveWebConfigTest, CallersOnManyThreadsSeeOneWholeConfigurationOrTheNext) {
    const std::string hashes[2] = {bcrypt("even"), bcrypt("odd")};
    write("web.yml", "basic_auth_users:\n  prom: '" + hashes[0] + "'\n", 0);
    vextools::ExporterLog log(vextools::LogLevel::kInfo, vextools::LogFormat::kLogfmt, log_);
    std::string error;
    std::unique_ptr<vextools::LiveWebConfig> live = vextools::LiveWebConfig::watch(path("web.yml"), &log, &error);
    ASSERT_NE(live, nullptr) << error;
    constexpr int kChanges = 20;
    std::vector<std::thread> callers;
    // One counter per thread, sized before the threads start, so they need no lock; they are read
    // only after the joins.
    std::vector<int> mixed(4, 0);
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Both passwords are checked against this one state, which the shared pointer
                // keeps alive through a reload. Calling current() for each check could straddle a
                // change and report a mixture that never existed.
                const std::shared_ptr<const vextools::LiveWebConfig::State> state = live->current();
                const bool even = state->auth->admits(basic("prom", "even"));
                const bool odd = state->auth->admits(basic("prom", "odd"));
                // Exactly one password must be admitted. Both would mean mixed users; neither
                // would mean a state without a usable prom, such as one read while the file was
                // truncated.
                if (even == odd) ++mixed[t];
            }
        });
    }
    // The stamps rise from 1 to 20 and the parity picks the hash, so change 20 leaves hashes[0],
    // "even", in the file.
    for (int change = 1; change <= kChanges; ++change)
        write("web.yml", "basic_auth_users:\n  prom: '" + hashes[change % 2] + "'\n", change);
    for (std::thread& caller : callers) caller.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(mixed[t], 0) << "thread " << t;
    EXPECT_TRUE(live->current()->auth->admits(basic("prom", "even")));  // kChanges is even
    EXPECT_FALSE(live->current()->auth->admits(basic("prom", "odd")));
}

TEST_F(LiveWebConfigTest, ANewCertificateMakesANewContextAndTlsCannotBeTurnedOff) {
    // Writes a self-signed certificate and its key into the test's directory, the key unencrypted
    // so that loading it needs no passphrase. True only if the command exits with zero.
    auto makeCertificate = [&](const std::string& name) {
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + path(name + ".key") +
            " -out " + path(name + ".crt") + " -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    };
    ASSERT_TRUE(makeCertificate("a"));
    ASSERT_TRUE(makeCertificate("b"));
    // The file names are relative and are resolved in the test's directory, as the full key path
    // in the error expected below shows.
    write("web.yml", "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n", 1);
    vextools::ExporterLog log(vextools::LogLevel::kInfo, vextools::LogFormat::kLogfmt, log_);
    std::string error;
    std::unique_ptr<vextools::LiveWebConfig> live = vextools::LiveWebConfig::watch(path("web.yml"), &log, &error);
    ASSERT_NE(live, nullptr) << error;
    // Holding this pointer keeps the first context allocated, so a later one cannot get the same
    // address and the inequality below proves a new context.
    const std::shared_ptr<SSL_CTX> first = live->current()->tls;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(live->current()->tls, first);

    // The certificate file replaced, the configuration file as it was: the next connection's context is new.
    fs::copy_file(dir_ / "b.crt", dir_ / "a.crt", fs::copy_options::overwrite_existing);
    // Certificate and key are both replaced before the next current(), so that call reads a
    // matching pair.
    fs::copy_file(dir_ / "b.key", dir_ / "a.key", fs::copy_options::overwrite_existing);
    // Writes the same bytes once more, only to give the certificate a stamp of its own.
    write("a.crt", std::string(std::istreambuf_iterator<char>(std::ifstream(dir_ / "b.crt").rdbuf()), {}), 2);
    const std::shared_ptr<SSL_CTX> second = live->current()->tls;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The certificate is borrowed from the context and must not be freed, unlike the one read from
    // b.crt below, which the test owns.
    X509* served = SSL_CTX_get0_certificate(second.get());
    ASSERT_NE(served, nullptr);
    std::FILE* b = std::fopen(path("b.crt").c_str(), "r");
    ASSERT_NE(b, nullptr);
    X509* expected = PEM_read_X509(b, nullptr, nullptr, nullptr);
    std::fclose(b);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(X509_cmp(served, expected), 0);
    X509_free(expected);

    // A key that is not the certificate's: refused, the previous context serves.
    ASSERT_TRUE(makeCertificate("c"));
    // a.crt still holds b's certificate, so c's key cannot match it.
    write("a.key", std::string(std::istreambuf_iterator<char>(std::ifstream(dir_ / "c.key").rdbuf()), {}), 3);
    EXPECT_EQ(live->current()->tls, second);
    EXPECT_NE(logText().find("err=\"" + path("web.yml") + ", cannot use key_file " + path("a.key") + ": "),
              std::string::npos)
        << logText();

    // Neither this file nor the next has a tls_server_config section, so taking up either would
    // mean going from TLS to plain HTTP; the second context must stay through both.
    write("web.yml", "basic_auth_users: {}\n", 4);
    EXPECT_EQ(live->current()->tls, second) << logText();
    write("web.yml", "# plain HTTP now\n", 5);
    EXPECT_EQ(live->current()->tls, second);
    EXPECT_NE(logText().find("TLS cannot be turned off without a restart"), std::string::npos) << logText();
}

}  // namespace
