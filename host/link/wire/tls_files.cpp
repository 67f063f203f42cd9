// Mutual TLS credentials from PEM files.
#include "host/link/wire/tls_files.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace vexmember {
namespace {

bool readPem(const std::string& path, std::string* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    // An empty file opens without an error, so the content is tested as well as the stream.
    if (!in || content.str().empty()) {
        *error = "cannot read " + path;
        return false;
    }
    *out = content.str();
    return true;
}

// The certificates of a PEM text: at least one, and each valid now.  An expired certificate would be
// refused by the other side at every handshake; said once at the start instead.
bool usableCertificates(const std::string& pem, const std::string& path, std::string* error) {
    // The BIO reads straight from `pem` without copying it, so the string must stay in place until
    // the BIO is freed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    int count = 0;
    // One file may hold a chain, so certificates are read until none follows. If the BIO could not
    // be made, the loop is skipped and the count of 0 becomes the error below.
    while (bio != nullptr) {
        std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                                &X509_free);
        if (certificate == nullptr) break;
        ++count;
        // X509_cmp_current_time gives a negative number for a past time, a positive one for a
        // future time and 0 for a time it cannot read. Taking 0 as a failure both here and in the
        // next test refuses a certificate with unreadable dates.
        if (X509_cmp_current_time(X509_get0_notAfter(certificate.get())) <= 0) {
            *error = "the certificate in " + path + " has expired";
            return false;
        }
        if (X509_cmp_current_time(X509_get0_notBefore(certificate.get())) >= 0) {
            *error = "the certificate in " + path + " is not valid yet";
            return false;
        }
    }
    // OpenSSL keeps its errors in a queue per thread, where a leftover could be taken for the
    // failure of a later call.
    ERR_clear_error();  // the end of the text is an error of PEM_read_bio_X509's
    if (count == 0) {
        *error = path + " holds no PEM certificate";
        return false;
    }
    return true;
}

// All three files or none of this: a partial set is refused, not run with less. The chain stops at
// the first failure, so `error` names that one, and dates are looked at only once all three files
// were read.
bool readAll(const TlsFiles& files, std::string* cert, std::string* key, std::string* ca, std::string* error) {
    if (files.cert.empty() || files.key.empty() || files.ca.empty()) {
        *error = "mutual TLS needs a certificate, its key and an authority";
        return false;
    }
    return readPem(files.cert, cert, error) && readPem(files.key, key, error) && readPem(files.ca, ca, error) &&
           usableCertificates(*cert, files.cert, error) && usableCertificates(*ca, files.ca, error);
}

}  // namespace

std::shared_ptr<grpc::ServerCredentials> serverCredentials(const TlsFiles& files, std::string* error) {
    std::string cert;
    std::string key;
    std::string ca;
    if (!readAll(files, &cert, &key, &ca, error)) return nullptr;
    // The handshake fails for a client that shows no certificate, or one that does not lead to the
    // authority set below.
    grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    options.pem_root_certs = ca;
    // The pair is private key first, then certificate chain; both are strings, so a swap would
    // still compile.
    options.pem_key_cert_pairs.push_back({key, cert});
    return grpc::SslServerCredentials(options);
}

// The mirror of the server's side: the authority checks the agent's certificate, while key and
// chain answer the server's demand for one from the client. Null means `error` is set.
std::shared_ptr<grpc::ChannelCredentials> channelCredentials(const TlsFiles& files, std::string* error) {
    std::string cert;
    std::string key;
    std::string ca;
    if (!readAll(files, &cert, &key, &ca, error)) return nullptr;
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = ca;
    options.pem_private_key = key;
    options.pem_cert_chain = cert;
    return grpc::SslCredentials(options);
}

}  // namespace vexmember
