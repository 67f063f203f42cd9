// A link with a delay (and jitter and loss, if asked) between a hub and its members, made of the
// machine's own parts for the time of a test or a benchmark: two network namespaces (vexnt-<pid>-<n>-h for the hub, -m
// for the members), each with a tap device plugged into a vde_switch, the two switches joined by a wirefilter that
// delays each packet by `delay` in each direction (wirefilter's form: "5", or "5+2" for 3 to 7 ms) and loses
// `lossPercent` of them; partition() drops, with nftables in the members' namespace, every packet that reaches them.
// Only addresses inside the two namespaces are used (10.213.0.1 for the hub, 10.213.0.2 for the members).  Everything
// is taken down by the destructor; what a run that was killed left (its daemons, namespaces and folder) is taken
// down by the next link made on the machine.
#ifndef VEX_TESTS_SUPPORT_REMOTE_LINK_H
#define VEX_TESTS_SUPPORT_REMOTE_LINK_H

#include <functional>
#include <string>

namespace vextest {

class RemoteLink {
public:
    // `index` tells links of one process apart.  up() false and why() say when the machine cannot
    // make it (no root, no tap device, no vde).
    RemoteLink(const std::string& delay, int index, double lossPercent = 0);
    ~RemoteLink();
    RemoteLink(const RemoteLink&) = delete;
    RemoteLink& operator=(const RemoteLink&) = delete;

    bool up() const { return up_; }
    const std::string& why() const { return why_; }
    const std::string& hubNamespace() const { return hub_; }
    const std::string& memberNamespace() const { return members_; }
    static constexpr const char* kMemberAddress = "10.213.0.2";
    // Cuts the members off the hub, and joins them again.
    bool partition();
    bool heal();
    // Moves the calling thread (and every thread it starts later) into the hub's namespace.
    bool enterHub(std::string* error) const;

private:
    bool run(const std::string& command);
    // Runs `start` while new sockets get a send buffer of 4 MiB (see the constructor).
    bool withLargeSendBuffers(const std::function<bool()>& start);
    void takeDown();
    // Takes down the links of processes that no longer run: a test killed at its timeout never ran its
    // destructors.
    static void reapDeadRuns();

    std::string hub_;
    std::string members_;
    std::string wire_;  // the switches' and the wirefilter's
    std::string dir_;
    std::string tapHub_;
    std::string tapMembers_;
    bool up_ = false;
    std::string why_;
};

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_REMOTE_LINK_H
