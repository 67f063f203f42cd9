// The route module as the hubs use it, loaded with dlopen into a process that links nothing of gRPC: a
// route that is still making TLS handshakes when it is deleted, and vexroute_finish, which a hub calls
// before it exits so that none of the transport's threads is still at work when the process ends.
#include "host/link/route/route_module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/dataserver/member_route.h"
#include "support/test_certificates.h"

namespace vextest {
namespace {

// The threads of this process now.
int threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count;
}

// A TLS server on 127.0.0.1 that presents `leaf`'s certificate: openssl's own, so that the handshake is
// the transport's alone.  Its port, once it listens, or 0.
class TlsServer {
public:
    TlsServer(const ScratchDir& dir, const std::string& leaf)
        : log_(dir.file(leaf + ".server.log")),
          process_("/usr/bin/openssl",
                   {"s_server", "-www", "-accept", "127.0.0.1:0", "-cert", dir.file(leaf + ".pem"), "-key",
                    dir.file(leaf + ".key")},
                   log_) {
        const std::string accept = "ACCEPT 127.0.0.1:";
        for (int i = 0; i < 1000 && port_ == 0 && process_.running(); ++i) {
            const std::string text = vextools::readFile(log_).value_or("");
            const auto at = text.find(accept);
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                port_ = std::atoi(text.c_str() + at + accept.size());
            } else {
                process_.waitFor(std::chrono::milliseconds(10));
            }
        }
    }
    int port() const { return port_; }
    std::string log() const { return vextools::readFile(log_).value_or(""); }

private:
    std::string log_;
    ChildProcess process_;
    int port_ = 0;
};

TEST(RouteModuleTest, FinishWaitsUntilTheTransportHasStoppedAfterTheLastRoute) {
    ScratchDir certs("routemodule");
    ASSERT_TRUE(makeAuthority(certs, "ca", {"hub"})) << "openssl could not make the certificates";
    ASSERT_TRUE(makeAuthority(certs, "otherca", {"rogueagent"}));
    // An agent whose certificate the hub's authority did not sign: each handshake fails, and the channel
    // connects anew after its backoff, a handshake of it under way whenever the route goes.
    TlsServer agent(certs, "rogueagent");
    ASSERT_NE(agent.port(), 0) << agent.log();
    const int threadsBefore = threadCount();
    ASSERT_GT(threadsBefore, 0);

    void* module = dlopen(VEXROUTE_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    void* openEntry = dlsym(module, kVexRouteOpenName);
    void* finishEntry = dlsym(module, kVexRouteFinishName);
    ASSERT_NE(openEntry, nullptr);
    ASSERT_NE(finishEntry, nullptr);
    VexRouteOpen open = nullptr;
    VexRouteFinish finish = nullptr;
    std::memcpy(&open, &openEntry, sizeof open);
    std::memcpy(&finish, &finishEntry, sizeof finish);

    // Nothing of the transport runs before a route is made.
    EXPECT_EQ(finish(0), 1);

    const std::string node = "RQLA1:SYS1:RQL";
    const std::string address = "127.0.0.1:" + std::to_string(agent.port());
    const VexRouteEndpoint endpoint{node.c_str(), address.c_str()};
    const std::string cert = certs.file("hub.pem");
    const std::string key = certs.file("hub.key");
    const std::string ca = certs.file("ca.pem");
    const VexRouteRequest request{kVexRouteAbiVersion, &endpoint, 1, cert.c_str(), key.c_str(), ca.c_str()};
    char error[256] = {};
    std::unique_ptr<vexhost::MemberRoute> route(open(&request, error, sizeof error));
    ASSERT_NE(route, nullptr) << error;
    EXPECT_FALSE(route->online(node));
    EXPECT_NE(route->remoteHealth().at(0).health.find("not signed by the hub's authority"), std::string::npos)
        << route->remoteHealth().at(0).health;
    EXPECT_GT(threadCount(), threadsBefore);
    // A route still open keeps the transport running, however long the wait.
    EXPECT_EQ(finish(50), 0);

    route.reset();
    // Bounded far beyond the fraction of a second the transport takes to stop, on a loaded machine too.
    EXPECT_EQ(finish(60000), 1);
    EXPECT_EQ(threadCount(), threadsBefore) << "threads of the transport outlived it";
}

}  // namespace
}  // namespace vextest
