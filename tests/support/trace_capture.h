// Captures what the trace library writes, for assertions on events and messages.
//
// While a TraceCapture lives it is the trace library's sink, its line output is off, and the given
// settings are in force; the destructor restores the defaults.  Records are kept in arrival order.
#ifndef VEX_TESTS_SUPPORT_TRACE_CAPTURE_H
#define VEX_TESTS_SUPPORT_TRACE_CAPTURE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/rastrc/rastrc.h"

namespace vextest {

struct TraceEntry {
    std::string unit;
    std::string function;
    int32_t line;
    int32_t kind;
    int32_t status;
    std::string text;
};

class TraceCapture {
public:
    explicit TraceCapture(const char* settings = "*=ALL") {
        rastrc_configure(settings);
        rastrc_set_output_enabled(0);
        rastrc_set_sink(&TraceCapture::sink, this);
    }
    ~TraceCapture() {
        rastrc_set_sink(nullptr, nullptr);
        rastrc_reset();
        rastrc_set_output_enabled(1);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<TraceEntry> entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

    // The texts of every message of `function` (all functions when empty), in order.
    std::vector<std::string> messages(const std::string& function = "") const {
        std::vector<std::string> out;
        for (const TraceEntry& e : entries())
            if (e.kind == RASTRC_MESSAGE && (function.empty() || e.function == function)) out.push_back(e.text);
        return out;
    }
    // How many messages are exactly `text`.
    int count(const std::string& text) const {
        int n = 0;
        for (const TraceEntry& e : entries())
            if (e.kind == RASTRC_MESSAGE && e.text == text) ++n;
        return n;
    }
    // The events (entry and exit kinds) of `function`, in order.
    std::vector<TraceEntry> events(const std::string& function) const {
        std::vector<TraceEntry> out;
        for (const TraceEntry& e : entries())
            if (e.kind != RASTRC_MESSAGE && e.function == function) out.push_back(e);
        return out;
    }

    // Checks that every entry event is closed by an exit event of the same function, properly nested
    // per thread of calls, with kind 2 for `voidFunctions` and kind 1 for every other function.
    // Returns an empty string, or what is wrong.
    std::string unbalanced(const std::vector<std::string>& voidFunctions) const {
        std::vector<std::string> stack;
        for (const TraceEntry& e : entries()) {
            if (e.kind == RASTRC_MESSAGE) continue;
            if (e.kind == RASTRC_EVENT_ENTRY) {
                stack.push_back(e.function);
                continue;
            }
            if (stack.empty() || stack.back() != e.function) return "exit of " + e.function + " without its entry";
            stack.pop_back();
            bool isVoid = false;
            for (const auto& f : voidFunctions) isVoid = isVoid || f == e.function;
            int32_t expected = isVoid ? RASTRC_EVENT_EXIT : RASTRC_EVENT_EXIT_STATUS;
            if (e.kind != expected) return "exit of " + e.function + " has kind " + std::to_string(e.kind);
        }
        if (!stack.empty()) return "entry of " + stack.back() + " never exited";
        return "";
    }

private:
    static void sink(const RastrcRecord* record, void* context) {
        auto* self = static_cast<TraceCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->entries_.push_back({record->unit ? record->unit : "", record->function ? record->function : "",
                                  record->line, record->kind, record->status, record->text ? record->text : ""});
    }

    mutable std::mutex mutex_;
    std::vector<TraceEntry> entries_;
};

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_TRACE_CAPTURE_H
