// The records of a table plug-in written for a test: its HandlerVector and EntryBlock filled with the
// three request handlers and handed to the registration library, as a plug-in's cnt1entd does.
#ifndef VEX_TESTS_SUPPORT_TEST_PLUGIN_ENTRY_H
#define VEX_TESTS_SUPPORT_TEST_PLUGIN_ENTRY_H

#include <cstring>

#include "frame/entry_records.h"

namespace vextest {

// `name` is the 8-character table plug-in name.  Returns what the registration library answers.
inline int32_t registerTestPlugin(const char (&name)[9], HandlerVector& handlers, EntryBlock& block,
                                  RequestHandler start, RequestHandler process, RequestHandler terminate) {
    handlers.header0 = 23;
    handlers.header1 = 130;
    handlers.slots[vex::kStartSlot].request = start;
    handlers.slots[vex::kProcessSlot].request = process;
    handlers.slots[vex::kTerminateSlot].request = terminate;
    std::memcpy(block.descriptor.name, name, 8);
    block.descriptor.handlers = &handlers;
    std::memcpy(block.entry.name, name, 8);
    block.entry.descriptor = &block.descriptor;
    block.entry.descriptorCount = 1;
    block.entry.lookup = &plugreg_ord55;
    return plugreg_ord54(&block.entry, 0);
}

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_TEST_PLUGIN_ENTRY_H
