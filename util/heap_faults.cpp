// The countdown fault simulator behind heapAlloc in test builds.
//
// arm(n, persistent) makes the n-th allocation from now fail, counted from 1 (1: the very next one),
// and with `persistent` every allocation after it too.  Tests run one case with the fault point moved up by one
// each time until a run injects no fault, and check after each run that nothing is left allocated.
#include <atomic>
#include <cstdlib>

#include "util/heap.h"

namespace vex {
namespace {
std::atomic<int> gCountdown{-1};
std::atomic<bool> gPersistent{false};
std::atomic<int> gInjected{0};
std::atomic<long> gOutstanding{0};

bool shouldFail() {
    int current = gCountdown.load();
    while (current >= 0) {
        if (current == 0) {
            if (!gPersistent.load()) gCountdown.store(-1);
            gInjected.fetch_add(1);
            return true;
        }
        if (gCountdown.compare_exchange_weak(current, current - 1)) return false;
    }
    return false;
}
}  // namespace

void* heapAlloc(std::size_t size) {
    if (shouldFail()) return nullptr;
    void* block = std::malloc(size);
    if (block != nullptr) gOutstanding.fetch_add(1);
    return block;
}

void heapFree(void* block) {
    if (block == nullptr) return;
    gOutstanding.fetch_sub(1);
    std::free(block);
}

namespace heapfault {
void arm(int nth, bool persistent) {
    gInjected.store(0);
    gPersistent.store(persistent);
    gCountdown.store(nth >= 1 ? nth - 1 : -1);  // the countdown reaches 0 at the allocation that fails
}
void disarm() {
    gCountdown.store(-1);
}
int injected() {
    return gInjected.load();
}
long outstanding() {
    return gOutstanding.load();
}
}  // namespace heapfault

}  // namespace vex
