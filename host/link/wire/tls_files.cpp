// Mutual TLS credentials from PEM files.
#include "host/link/wire/tls_files.h"

#include <fstream>
#include <sstream>

namespace vexmember {
namespace {

bool readPem(const std::string& path, std::string* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    if (!in || content.str().empty()) {
        *error = "cannot read " + path;
        return false;
    }
    *out = content.str();
    return true;
}

bool readAll(const TlsFiles& files, std::string* cert, std::string* key, std::string* ca, std::string* error) {
    if (files.cert.empty() || files.key.empty() || files.ca.empty()) {
        *error = "mutual TLS needs a certificate, its key and an authority";
        return false;
    }
    return readPem(files.cert, cert, error) && readPem(files.key, key, error) && readPem(files.ca, ca, error);
}

}  // namespace

std::shared_ptr<grpc::ServerCredentials> serverCredentials(const TlsFiles& files, std::string* error) {
    std::string cert;
    std::string key;
    std::string ca;
    if (!readAll(files, &cert, &key, &ca, error)) return nullptr;
    grpc::SslServerCredentialsOptions options(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    options.pem_root_certs = ca;
    options.pem_key_cert_pairs.push_back({key, cert});
    return grpc::SslServerCredentials(options);
}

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
