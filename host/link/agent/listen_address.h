// Which listening addresses stay on the machine: a plaintext listener anywhere else must be asked for.
#ifndef VEX_HOST_LINK_AGENT_LISTEN_ADDRESS_H
#define VEX_HOST_LINK_AGENT_LISTEN_ADDRESS_H

#include <string>
#include <string_view>

namespace vexmember {

// True for a host:port on 127.0.0.0/8, ::1 or localhost, and for a unix: socket.
inline bool isLoopback(std::string_view address) {
    if (address.starts_with("unix:")) return true;
    std::string_view host = address;
    if (host.starts_with("[")) {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(1, close - 1);
        return host == "::1";
    }
    std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) host = host.substr(0, colon);
    if (host == "localhost") return true;
    // 127.a.b.c with digits only between its dots.
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

}  // namespace vexmember

#endif  // VEX_HOST_LINK_AGENT_LISTEN_ADDRESS_H
