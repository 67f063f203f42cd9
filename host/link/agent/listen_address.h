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

// Why `address` is no address to listen on, or empty when it is one: HOST:PORT, [IPV6]:PORT or
// unix:PATH, a host that is not empty and a port of digits from 0 to 65535 (0: one the system chooses).
// gRPC would take a port past 65535 modulo 65536, an empty one as 443, and say what else it refuses in
// a log line of its own.
inline std::string listenAddressFault(std::string_view address) {
    if (address.starts_with("unix:")) return address.size() > 5 ? "" : "no path after unix:";
    std::string_view host;
    std::string_view port;
    if (address.starts_with("[")) {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos || close == 1) return "not [IPV6]:PORT";
        host = address.substr(1, close - 1);
        if (address.substr(close + 1, 1) != ":") return "no :PORT after the address";
        port = address.substr(close + 2);
    } else {
        const std::size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) return "not HOST:PORT";
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return "an IPv6 address goes in brackets: [IPV6]:PORT";
    }
    if (host.empty()) return "no host before the port";
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535) {
        return "the port is not a number from 0 to 65535";
    }
    return "";
}

}  // namespace vexmember

#endif  // VEX_HOST_LINK_AGENT_LISTEN_ADDRESS_H
