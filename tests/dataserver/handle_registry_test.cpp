// The registry's second look at a handle once its lock is held: the entry found without the lock gives
// way to what the registry holds now whenever it has changed.
#include <gtest/gtest.h>

#include <mutex>

#include "host/dataserver/handles.h"

namespace {

using vexhost::GuardedEntry;
using vexhost::HandleKind;

struct Object {
    HostHandle handle{};
};

class HandleRegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::lock_guard lock(guard_);
        vexhost::unregisterHandle(&first_.handle);
        vexhost::unregisterHandle(&other_.handle);
    }
    std::mutex guard_;
    std::mutex otherGuard_;
    HostImpl impl_{};
    Object first_;
    Object other_;
};

// What happens between guardOf and the second look, and what the second look must give.
TEST_F(HandleRegistryTest, EntryHoldsOnlyWhileTheHandleIsRegisteredAsItWas) {
    enum class Between { kNothing, kOtherRegistered, kDropped, kDroppedAndGivenAnotherLock, kGivenAnotherObject };
    struct Case {
        Between between;
        bool gone;  // else the second look gives what the handle now stands for
    };
    const Case cases[] = {
        {Between::kNothing, false},
        {Between::kOtherRegistered, false},
        {Between::kDropped, true},
        {Between::kDroppedAndGivenAnotherLock, true},
        {Between::kGivenAnotherObject, false},
    };
    for (const Case& c : cases) {
        std::lock_guard lock(guard_);
        vexhost::registerHandle(&first_.handle, HandleKind::kPlan, &impl_, &first_, guard_);
        const GuardedEntry entry = vexhost::guardOf(&first_.handle, HandleKind::kPlan);
        ASSERT_EQ(entry.guard, &guard_);
        switch (c.between) {
            case Between::kNothing:
                break;
            case Between::kOtherRegistered:
                vexhost::registerHandle(&other_.handle, HandleKind::kPlan, &impl_, &other_, guard_);
                break;
            case Between::kDropped:
                vexhost::unregisterHandle(&first_.handle);
                break;
            case Between::kDroppedAndGivenAnotherLock:
                vexhost::unregisterHandle(&first_.handle);
                vexhost::registerHandle(&first_.handle, HandleKind::kPlan, &impl_, &first_, otherGuard_);
                break;
            case Between::kGivenAnotherObject:
                vexhost::unregisterHandle(&first_.handle);
                vexhost::registerHandle(&first_.handle, HandleKind::kPlan, &impl_, &other_, guard_);
                break;
        }
        Object* now = c.between == Between::kGivenAnotherObject ? &other_ : &first_;
        EXPECT_EQ(vexhost::lookupGuarded(&first_.handle, HandleKind::kPlan, entry), c.gone ? nullptr : now)
            << "case " << static_cast<int>(c.between);
        vexhost::unregisterHandle(&first_.handle);
        vexhost::unregisterHandle(&other_.handle);
    }
}

}  // namespace
