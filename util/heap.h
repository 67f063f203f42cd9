// The process heap as the result tables use it.
//
// Plug-in builds call malloc and free directly.  Test builds (VEX_TEST_HOOKS) route every allocation
// through a countdown fault simulator, so that a test can make the n-th allocation fail, once or from
// then on, and count what is still allocated.
#ifndef VEX_UTIL_HEAP_H
#define VEX_UTIL_HEAP_H

#include <cstddef>
#include <cstdlib>

namespace vex {

#ifdef VEX_TEST_HOOKS
void* heapAlloc(std::size_t size);
void heapFree(void* block);

namespace heapfault {
// Fails the `nth` allocation from now, counted from 1 (1: the next one), as the host counts the calls
// of its fault rules; persistent: and every one after it.  An nth below 1 switches the simulator off.
void arm(int nth, bool persistent);
void disarm();
// Allocations failed since the last arm.
int injected();
// Blocks allocated through heapAlloc and not yet freed.
long outstanding();
}  // namespace heapfault
#else
inline void* heapAlloc(std::size_t size) {
    return std::malloc(size);
}
inline void heapFree(void* block) {
    std::free(block);
}
#endif

}  // namespace vex

#endif  // VEX_UTIL_HEAP_H
