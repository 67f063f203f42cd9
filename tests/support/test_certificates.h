// Certificates that openssl makes for a test: an authority and the leaves it signs.
#ifndef VEX_TESTS_SUPPORT_TEST_CERTIFICATES_H
#define VEX_TESTS_SUPPORT_TEST_CERTIFICATES_H

#include <cstdlib>
#include <string>
#include <vector>

#include "support/agent_process.h"

namespace vextest {

// Runs openssl quietly; false when it fails.
inline bool openssl(const std::string& arguments) {
    return std::system(("openssl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// An authority `name` in `dir`, and a certificate of each of `leaves` signed by it, valid for
// 127.0.0.1 and localhost.  A leaf whose name ends in "agent" is for server authentication, one whose
// name ends in "hub" for client authentication (their extended key usage); any other has no extended
// key usage.
inline bool makeAuthority(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& leaves) {
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    if (!openssl("req -x509 " + ec + " -keyout " + dir.file(name + ".key") + " -out " + dir.file(name + ".pem") +
                 " -days 1 -subj /CN=" + name)) {
        return false;
    }
    for (const std::string& leaf : leaves) {
        const std::string ext = dir.file(leaf + ".ext");
        const std::string usage = leaf.ends_with("agent") ? "extendedKeyUsage=serverAuth\\n"
                                  : leaf.ends_with("hub") ? "extendedKeyUsage=clientAuth\\n"
                                                          : "";
        if (std::system(("printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n" + usage + "' > " + ext).c_str()) != 0)
            return false;
        if (!openssl("req " + ec + " -keyout " + dir.file(leaf + ".key") + " -out " + dir.file(leaf + ".csr") +
                     " -subj /CN=" + leaf) ||
            !openssl("x509 -req -in " + dir.file(leaf + ".csr") + " -CA " + dir.file(name + ".pem") + " -CAkey " +
                     dir.file(name + ".key") + " -CAcreateserial -days 1 -extfile " + ext + " -out " +
                     dir.file(leaf + ".pem"))) {
            return false;
        }
    }
    return true;
}

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_TEST_CERTIFICATES_H
