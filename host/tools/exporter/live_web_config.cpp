// The web configuration read again when it changes, and the server's TLS context made from it.
#include "host/tools/exporter/live_web_config.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include "host/common/terminal_text.h"

namespace vextools {
namespace {

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// The library's reasons for the last failure, after `what`; its queue emptied.
std::string libraryError(const std::string& what) {
    std::string text = what;
    const char* separator = ": ";
    while (unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        text += separator;
        text += reason;
        separator = "; ";
    }
    return text;
}

// The verification callback of the client authentications that ask for a certificate but check it
// against no authority: any certificate the client shows is taken.
int takeAnyCertificate(int /*preverified*/, X509_STORE_CTX* /*store*/) {
    return 1;
}

// The names a client's certificate must show one of, kept with the context that checks them (a
// connection may outlive the configuration that made its context).
using AllowedNames = std::vector<std::string>;

void freeAllowedNames(void* /*parent*/, void* names, CRYPTO_EX_DATA* /*data*/, int /*index*/, long /*argl*/,
                      void* /*argp*/) {
    delete static_cast<AllowedNames*>(names);
}

int allowedNamesIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeAllowedNames);
    return index;
}

// A name of the certificate's subjectAltName equal to `name`: a DNS name (no wildcard stands for it),
// an e-mail address or an IP address.  The subject's common name does not count.
bool certificateNames(X509* certificate, const std::string& name) {
    constexpr unsigned kExact = X509_CHECK_FLAG_NO_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
    return X509_check_host(certificate, name.c_str(), name.size(), kExact, nullptr) == 1 ||
           X509_check_email(certificate, name.c_str(), name.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT) == 1 ||
           X509_check_ip_asc(certificate, name.c_str(), 0) == 1;
}

// The verification of a client whose certificate must also name one of the allowed names: the chain
// as the library checked it, and then the client's own certificate (depth 0) against the names.
int verifyAllowedClient(int preverified, X509_STORE_CTX* store) {
    if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* names =
        ssl == nullptr
            ? nullptr
            : static_cast<const AllowedNames*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), allowedNamesIndex()));
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    if (names == nullptr || certificate == nullptr) return 0;
    for (const std::string& name : *names) {
        if (certificateNames(certificate, name)) return 1;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
}

bool applyClientAuth(SSL_CTX* context, const WebConfig& config, std::string* error) {
    if (!config.clientCaFile.empty()) {
        if (SSL_CTX_load_verify_locations(context, config.clientCaFile.c_str(), nullptr) != 1) {
            *error = libraryError("cannot load client_ca_file " + vexhost::terminalSafe(config.clientCaFile));
            return false;
        }
        // The authorities named to the client in the handshake, so that it knows which certificate to show.
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(config.clientCaFile.c_str());
        if (names != nullptr) SSL_CTX_set_client_CA_list(context, names);
    }
    switch (config.clientAuth) {
        case ClientAuth::kNoClientCert:
            SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
            break;
        case ClientAuth::kRequestClientCert:
            SSL_CTX_set_verify(context, SSL_VERIFY_PEER, takeAnyCertificate);
            break;
        case ClientAuth::kRequireAnyClientCert:
            SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, takeAnyCertificate);
            break;
        case ClientAuth::kVerifyClientCertIfGiven:
        case ClientAuth::kRequireAndVerifyClientCert: {
            const int mode = config.clientAuth == ClientAuth::kRequireAndVerifyClientCert
                                 ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT
                                 : SSL_VERIFY_PEER;
            if (config.clientAllowedSans.empty()) {
                SSL_CTX_set_verify(context, mode, nullptr);
                break;
            }
            auto names = std::make_unique<AllowedNames>(config.clientAllowedSans);
            if (allowedNamesIndex() < 0 || SSL_CTX_set_ex_data(context, allowedNamesIndex(), names.get()) != 1) {
                *error = libraryError("cannot keep client_allowed_sans with the TLS context");
                return false;
            }
            (void)names.release();  // the context's now: freed with it
            SSL_CTX_set_verify(context, mode, verifyAllowedClient);
            break;
        }
    }
    return true;
}

bool applyProtocol(SSL_CTX* context, const WebConfig& config, std::string* error) {
    if (SSL_CTX_set_min_proto_version(context, config.minVersion) != 1 ||
        SSL_CTX_set_max_proto_version(context, config.maxVersion) != 1) {
        *error = libraryError("cannot set the TLS versions");
        return false;
    }
    std::string list;
    for (const std::string& suite : config.cipherSuites) list += (list.empty() ? "" : ":") + suite;
    if (!list.empty() && SSL_CTX_set_cipher_list(context, list.c_str()) != 1) {
        *error = libraryError("none of cipher_suites is offered by the TLS library");
        return false;
    }
    if (config.preferServerCipherSuites) SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    std::string groups;
    for (const std::string& group : config.curves) groups += (groups.empty() ? "" : ":") + group;
    if (!groups.empty() && SSL_CTX_set1_groups_list(context, groups.c_str()) != 1) {
        *error = libraryError("cannot use curve_preferences");
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<SSL_CTX> makeServerTlsContext(const WebConfig& config, std::string* error) {
    ERR_clear_error();
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), ContextFree());
    if (context == nullptr) {
        *error = libraryError("cannot make a TLS context");
        return nullptr;
    }
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    if (SSL_CTX_use_certificate_chain_file(context.get(), config.certFile.c_str()) != 1) {
        *error = libraryError("cannot use cert_file " + vexhost::terminalSafe(config.certFile));
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(context.get(), config.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        *error = libraryError("cannot use key_file " + vexhost::terminalSafe(config.keyFile));
        return nullptr;
    }
    if (SSL_CTX_check_private_key(context.get()) != 1) {
        *error = libraryError("key_file " + vexhost::terminalSafe(config.keyFile) + " is not the key of cert_file");
        return nullptr;
    }
    // Sessions resumed with a client certificate must be this server's own.
    static const unsigned char kSessionContext[] = "vexexporter";
    (void)SSL_CTX_set_session_id_context(context.get(), kSessionContext, sizeof kSessionContext - 1);
    if (!applyProtocol(context.get(), config, error) || !applyClientAuth(context.get(), config, error)) return nullptr;
    return context;
}

bool LiveWebConfig::Stamp::operator==(const Stamp& other) const {
    return path == other.path && exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
}

LiveWebConfig::Stamp LiveWebConfig::stampOf(const std::string& path) {
    Stamp stamp;
    stamp.path = path;
    struct stat status {};
    // stat follows a symbolic link: a file swapped by renaming a link (as configuration volumes do) is seen.
    if (stat(path.c_str(), &status) != 0) return stamp;
    stamp.exists = true;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = status.st_mtim;
    stamp.changed = status.st_ctim;
    return stamp;
}

std::vector<LiveWebConfig::Stamp> LiveWebConfig::stampsOf(const std::string& path, const WebConfig& config) {
    std::vector<Stamp> stamps{stampOf(path)};
    for (const std::string* file : {&config.certFile, &config.keyFile, &config.clientCaFile}) {
        if (!file->empty()) stamps.push_back(stampOf(*file));
    }
    return stamps;
}

namespace {

// The state of `config`, or null and `*error`.
std::shared_ptr<LiveWebConfig::State> stateOf(const WebConfig& config, std::string* error) {
    auto state = std::make_shared<LiveWebConfig::State>();
    state->config = config;
    if (config.tls()) {
        state->tls = makeServerTlsContext(config, error);
        if (state->tls == nullptr) return nullptr;
    }
    state->auth = std::make_shared<BasicAuth>(config.users);
    return state;
}

}  // namespace

std::unique_ptr<LiveWebConfig> LiveWebConfig::fixed(const WebConfig& config, std::string* error) {
    std::unique_ptr<LiveWebConfig> live(new LiveWebConfig());
    live->state_ = stateOf(config, error);
    return live->state_ == nullptr ? nullptr : std::move(live);
}

std::unique_ptr<LiveWebConfig> LiveWebConfig::watch(const std::string& path, ExporterLog* log, std::string* error) {
    std::unique_ptr<LiveWebConfig> live(new LiveWebConfig());
    live->path_ = path;
    live->log_ = log;
    WebConfig config;
    // The stamps before the read: a change while it reads is read again at the next request.
    std::vector<Stamp> stamps = stampsOf(path, config);
    if (!loadWebConfig(path, &config, error)) return nullptr;
    const Stamp read = stamps.front();
    stamps = stampsOf(path, config);  // and the TLS files it names, before they are read
    stamps.front() = read;
    std::string why;
    live->state_ = stateOf(config, &why);
    if (live->state_ == nullptr) {
        *error = vexhost::terminalSafe(path) + ", " + why;
        return nullptr;
    }
    live->seen_ = std::move(stamps);
    return live;
}

std::shared_ptr<const LiveWebConfig::State> LiveWebConfig::current() {
    if (path_.empty()) return state_;
    std::lock_guard lock(mutex_);
    for (const Stamp& stamp : seen_) {
        if (!(stampOf(stamp.path) == stamp)) {
            reload();
            break;
        }
    }
    return state_;
}

void LiveWebConfig::reload() {
    WebConfig config;
    std::string error;
    // Taken before the files are read, so that a change made while they are read is seen next time.
    std::vector<Stamp> before = stampsOf(path_, state_->config);
    std::shared_ptr<State> state;
    if (loadWebConfig(path_, &config, &error)) {
        const Stamp read = before.front();
        before = stampsOf(path_, config);  // and the TLS files it names, before they are read
        before.front() = read;
        if (config.tls() != state_->config.tls()) {
            error = vexhost::terminalSafe(path_) + ", TLS cannot be turned " + (config.tls() ? "on" : "off") +
                    " without a restart";
        } else if (config.users.empty() && !state_->config.users.empty()) {
            // A file being written in place is empty for a moment: read then, it would open the
            // metrics to everyone.  Turning the passwords off is a restart's, as TLS is.
            error = vexhost::terminalSafe(path_) + ", basic authentication cannot be turned off without a restart";
        } else if (state = stateOf(config, &error); state == nullptr) {
            error = vexhost::terminalSafe(path_) + ", " + error;
        }
    }
    seen_ = std::move(before);
    if (state == nullptr) {
        if (log_ != nullptr) log_->error("web configuration not reloaded, the previous one serves", {{"err", error}});
        return;
    }
    state_ = std::move(state);
    if (log_ != nullptr) log_->info("web configuration reloaded", {{"file", path_}});
}

}  // namespace vextools
