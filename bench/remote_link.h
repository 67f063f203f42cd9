// A link with a delay between a hub and its members, made of the machine's own parts for the time of a
// benchmark: two network namespaces (vexnt-<pid>-<n>-h for the hub, -m for the members), each with a
// tap device plugged into a vde_switch, the two switches joined by a wirefilter that delays each packet
// by `delay` in each direction.  Only addresses inside the two namespaces are used (10.213.0.1 for the
// hub, 10.213.0.2 for the members).  Everything is taken down by the destructor.
#ifndef VEX_BENCH_REMOTE_LINK_H
#define VEX_BENCH_REMOTE_LINK_H

#include <string>

namespace vexbench {

class RemoteLink {
public:
    // `index` tells links of one process apart.  up() false and why() say when the machine cannot
    // make it (no root, no tap device, no vde).
    RemoteLink(int delayMs, int index);
    ~RemoteLink();
    RemoteLink(const RemoteLink&) = delete;
    RemoteLink& operator=(const RemoteLink&) = delete;

    bool up() const { return up_; }
    const std::string& why() const { return why_; }
    const std::string& hubNamespace() const { return hub_; }
    const std::string& memberNamespace() const { return members_; }
    static constexpr const char* kMemberAddress = "10.213.0.2";
    // Moves the calling thread (and every thread it starts later) into the hub's namespace.
    bool enterHub(std::string* error) const;

private:
    bool run(const std::string& command);
    void takeDown();

    std::string hub_;
    std::string members_;
    std::string dir_;
    std::string tapHub_;
    std::string tapMembers_;
    bool up_ = false;
    std::string why_;
};

}  // namespace vexbench

#endif  // VEX_BENCH_REMOTE_LINK_H
