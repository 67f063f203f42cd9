// The module vexroute.so: the gRPC route behind the C entry point of route_module.h.
#include "host/link/route/route_module.h"

#include <dirent.h>
#include <grpc/grpc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/link/route/member_route_grpc.h"

namespace {

// The threads of the process: their ids.
std::set<long> processThreads() {
    std::set<long> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return threads;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') threads.insert(std::strtol(entry->d_name, nullptr, 10));
    }
    closedir(tasks);
    return threads;
}

std::string threadName(long thread) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The threads that were there before the transport started any of its own (the first route).
std::mutex gThreadsMutex;
std::set<long> gThreadsBefore;
bool gThreadsTaken = false;

void noteThreadsBefore() {
    std::lock_guard lock(gThreadsMutex);
    if (gThreadsTaken) return;
    gThreadsBefore = processThreads();
    gThreadsTaken = true;
}

// Whether a thread of the transport still runs.  The transport names each thread it starts; the tools
// name none of theirs, which keep the process's name.  So a named thread that was not there before the
// first route is the transport's.  A thread whose name cannot be read has ended.
bool transportThreadRuns() {
    std::set<long> before;
    {
        std::lock_guard lock(gThreadsMutex);
        if (!gThreadsTaken) return false;
        before = gThreadsBefore;
    }
    const std::string processName = threadName(getpid());
    return std::ranges::any_of(processThreads(), [&](long thread) {
        if (before.contains(thread)) return false;
        const std::string name = threadName(thread);
        return !name.empty() && name != processName;
    });
}

void tell(char* error, size_t errorSize, const std::string& why) {
    if (error == nullptr || errorSize == 0) return;
    (void)std::snprintf(error, errorSize, "%s", why.c_str());
}

// A null string of the request reads as an empty one: every field is the caller's, so none is trusted.
std::string text(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

vexhost::MemberRoute* openRoute(const VexRouteRequest& request, char* error, size_t errorSize) {
    if (request.abiVersion != kVexRouteAbiVersion) {
        tell(error, errorSize,
             "the route module speaks version " + std::to_string(kVexRouteAbiVersion) + ", the hub version " +
                 std::to_string(request.abiVersion) + " (a module of another build)");
        return nullptr;
    }
    if (request.endpointCount > 0 && request.endpoints == nullptr) {
        tell(error, errorSize, "no endpoints given");
        return nullptr;
    }
    std::vector<std::pair<std::string, std::string>> endpoints;
    endpoints.reserve(request.endpointCount);
    for (size_t i = 0; i < request.endpointCount; ++i) {
        endpoints.emplace_back(text(request.endpoints[i].node), text(request.endpoints[i].address));
    }
    noteThreadsBefore();
    vexremote::RouteOptions options;
    options.tls = vexmember::TlsFiles{text(request.tlsCert), text(request.tlsKey), text(request.tlsCa)};
    std::string why;
    std::unique_ptr<vexremote::GrpcMemberRoute> route = vexremote::GrpcMemberRoute::make(endpoints, options, &why);
    if (route == nullptr) {
        tell(error, errorSize, why);
        return nullptr;
    }
    return route.release();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vexhost::MemberRoute* vexroute_open(const VexRouteRequest* request,
                                                                                      char* error, size_t errorSize) {
    if (request == nullptr) {
        tell(error, errorSize, "no request");
        return nullptr;
    }
    // Nothing thrown crosses the C boundary: a failure is a null route and its reason.
    try {
        return openRoute(*request, error, errorSize);
    } catch (const std::exception& failure) {
        tell(error, errorSize, std::string("the route could not be made: ") + failure.what());
    } catch (...) {
        tell(error, errorSize, "the route could not be made");
    }
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) int vexroute_finish(uint32_t timeoutMs) {
    // The library reads as initialized until its last user is gone and its shutdown has run; its workers
    // and the thread that ran that shutdown end a little after, each on its own.
    auto stopped = [] { return grpc_is_initialized() == 0 && !transportThreadRuns(); };
    constexpr auto kPoll = std::chrono::milliseconds(2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const uint32_t polls = timeoutMs / static_cast<uint32_t>(kPoll.count()) + 1;
    for (uint32_t i = 0; i < polls; ++i) {
        if (stopped()) return 1;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kPoll);
    }
    return stopped() ? 1 : 0;
}
