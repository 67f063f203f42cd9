// A bcrypt hash of a password, as an operator writes one into the web configuration's users.
#ifndef VEX_TESTS_SUPPORT_PASSWORD_HASH_H
#define VEX_TESTS_SUPPORT_PASSWORD_HASH_H

#include <crypt.h>

#include <string>

namespace vextest {

// The hash of `password` at the lowest cost (4: the tests check many), with a fresh salt; empty when
// the system's crypt library makes none.
inline std::string bcrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    if (crypt_gensalt_rn("$2y$", 4, nullptr, 0, salt, sizeof salt) == nullptr) return {};
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), salt, &data);
    return hash == nullptr ? std::string() : std::string(hash);
}

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_PASSWORD_HASH_H
