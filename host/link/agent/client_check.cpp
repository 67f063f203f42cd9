// The check of a hub's certificate on a TLS listener.
#include "host/link/agent/client_check.h"

#include <grpcpp/security/auth_context.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vexmember {
namespace {

// Reads the first certificate in the text; one that does not parse counts as not allowed. The flag
// must be tested as well as the usage bits, because OpenSSL reports all usage bits set when the
// extension is absent.
bool allowsClientAuth(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (bio == nullptr) return false;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                            &X509_free);
    if (certificate == nullptr) return false;
    // The flags are computed by X509_get_extension_flags; no extended key usage at all is no clientAuth.
    return (X509_get_extension_flags(certificate.get()) & EXFLAG_XKUSAGE) != 0 &&
           (X509_get_extended_key_usage(certificate.get()) & XKU_SSL_CLIENT) != 0;
}

}  // namespace

// Writes `*why` only on refusal, so it must not be null on a TLS listener.
bool hubCertificateAllowed(const grpc::ServerContext& context, const ClientRule& rule, std::string* why) {
    if (!rule.tls) return true;
    std::shared_ptr<const grpc::AuthContext> auth = context.auth_context();
    if (auth == nullptr || !auth->IsPeerAuthenticated()) {
        *why = "the hub showed no certificate";
        return false;
    }
    // A configured name replaces the key usage test entirely. One exact, case-sensitive match
    // among the common and alternative names is enough; a wildcard entry is compared as plain
    // text.
    if (!rule.clientName.empty()) {
        for (const char* property : {"x509_common_name", "x509_subject_alternative_name"}) {
            for (const grpc::string_ref& name : auth->FindPropertyValues(property)) {
                if (std::string(name.data(), name.size()) == rule.clientName) return true;
            }
        }
        *why = "the hub's certificate does not carry the name " + rule.clientName + " (--tls-client-name)";
        return false;
    }
    // Without a certificate text to examine, the loop does not run and the hub is refused.
    for (const grpc::string_ref& pem : auth->FindPropertyValues("x509_pem_cert")) {
        if (allowsClientAuth(std::string(pem.data(), pem.size()))) return true;
    }
    *why = "the hub's certificate does not allow client authentication (extended key usage clientAuth)";
    return false;
}

}  // namespace vexmember
