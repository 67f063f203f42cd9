// A C locale whose letter case and classes differ from ASCII, for tests that show that names are
// handled alike in every locale.
//
// The locale is tr_TR.ISO-8859-9, built into the build tree (tests/CMakeLists.txt): in it the
// C library's toupper turns 'i' into 0xDD (a capital I with a dot) rather than 'I', and isalpha takes
// bytes such as 0xE4 for letters.  SQLite folds and classifies names by ASCII alone.
#ifndef VEX_TESTS_PLATFORM_LOCALE_FIXTURE_H
#define VEX_TESTS_PLATFORM_LOCALE_FIXTURE_H

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

namespace vextest {

// Switches LC_CTYPE to the Turkish single-byte locale for its lifetime.  active() is false when the
// locale could not be loaded, or does not differ from ASCII where the tests need it to.
class TurkishCtype {
public:
    TurkishCtype() {
        const char* previous = std::setlocale(LC_CTYPE, nullptr);
        saved_ = previous != nullptr ? previous : "C";
        setenv("LOCPATH", VEX_TEST_LOCPATH, 1);
        active_ = std::setlocale(LC_CTYPE, "tr_TR.ISO-8859-9") != nullptr && std::toupper('i') != 'I' &&
                  std::isalpha(0xE4) != 0;
    }
    ~TurkishCtype() {
        std::setlocale(LC_CTYPE, saved_.c_str());
        unsetenv("LOCPATH");
    }
    TurkishCtype(const TurkishCtype&) = delete;
    TurkishCtype& operator=(const TurkishCtype&) = delete;

    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

}  // namespace vextest

// Skips the test, saying why, when the locale is not there (no localedef or no locale sources).
#define VEX_IN_TURKISH_CTYPE(name) \
    vextest::TurkishCtype name;    \
    if (!name.active()) GTEST_SKIP() << "the locale tr_TR.ISO-8859-9 is not available in " VEX_TEST_LOCPATH

#endif  // VEX_TESTS_PLATFORM_LOCALE_FIXTURE_H
