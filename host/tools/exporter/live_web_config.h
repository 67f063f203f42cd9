// The web configuration as the server uses it: its TLS context, users and headers, read again when
// the file or one of the TLS files it names changes, so that a new password or certificate takes
// effect at the next request or connection without a restart.
//
// current() looks at the files' identity, size and times (a stat each, no read) and reads them again
// only when one of these changed: a request costs a few stat calls.  A new configuration that cannot
// be used leaves the previous one serving and is logged once, with its mistake, until the files change
// again; one that can is logged as reloaded.  Not used: a mistake in the file, a certificate that does
// not load, TLS turned on or off (the scheme of the listening address would change) and basic
// authentication turned off (a file written in place is empty for a moment, which must not open the
// metrics to everyone): these two need a restart.
#ifndef VEX_HOST_TOOLS_EXPORTER_LIVE_WEB_CONFIG_H
#define VEX_HOST_TOOLS_EXPORTER_LIVE_WEB_CONFIG_H

#include <openssl/ssl.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/tools/exporter/exporter_log.h"
#include "host/tools/exporter/web_config.h"

namespace vextools {

// A server context for `config`'s TLS settings: its certificate chain and key (which must match), the
// versions, suites and curves, and the client authentication.  Null and `*error` when one of them is
// refused.
std::shared_ptr<SSL_CTX> makeServerTlsContext(const WebConfig& config, std::string* error);

class LiveWebConfig {
public:
    struct State {
        WebConfig config;
        std::shared_ptr<SSL_CTX> tls;  // null for plain HTTP
        std::shared_ptr<BasicAuth> auth;
    };

    // A configuration that no file backs, never read again.  Null and `*error` when its TLS context
    // cannot be made.
    static std::unique_ptr<LiveWebConfig> fixed(const WebConfig& config, std::string* error);
    // The file at `path`, read now and watched from then on; `log` (which must outlive this) takes
    // the lines of each reload.  Null and `*error` ("PATH, line N: ...") when it cannot be used.
    static std::unique_ptr<LiveWebConfig> watch(const std::string& path, ExporterLog* log, std::string* error);

    // The configuration in force, read again first when its files changed.  From any thread.
    std::shared_ptr<const State> current();

private:
    struct Stamp {
        std::string path;
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };

    LiveWebConfig() = default;
    static Stamp stampOf(const std::string& path);
    static std::vector<Stamp> stampsOf(const std::string& path, const WebConfig& config);
    void reload();

    std::string path_;  // empty: fixed
    ExporterLog* log_ = nullptr;
    std::mutex mutex_;
    std::vector<Stamp> seen_;  // the files as they were when last read
    std::shared_ptr<const State> state_;
};

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_EXPORTER_LIVE_WEB_CONFIG_H
