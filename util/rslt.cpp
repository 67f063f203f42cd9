// RSLT result tables, traced in the unit "VEXMUTL".
//
// Headers and blocks come from the process heap; elements are carved from blocks in ascending address
// order and never cleared, freed singly or moved, so element addresses stay valid until RSLTdestroy.
#include "util/rslt.h"

#include <cstring>

#include "frame/messages.h"
#include "frame/tracer.h"
#include "util/heap.h"
#include "util/util_unit.h"

namespace vex {

namespace {
// Distance from a block's start to its first element, 8 bytes where pointers are 8 bytes wide.
constexpr int32_t kBlockLinkSize = static_cast<int32_t>(sizeof(RsltBlock));
}  // namespace

int32_t RSLTinit(RsltTable** table, int32_t elementSize, int32_t primarySize) {
    VEX_TRACE_FUNCTION(traceRecord, kUtilUnit, gUtilSync, "RSLTinit");
    Tracer trace(traceRecord);

    auto* header = static_cast<RsltTable*>(heapAlloc(sizeof(RsltTable)));
    if (header == nullptr) {
        VEX_TRACE(trace, kTraceError, msg::kTableAllocFailed);
        return trace.leave(kRsltHeaderFailed);
    }
    std::memcpy(header->EyeCatcher, kRsltEyeCatcher, sizeof header->EyeCatcher);
    header->ElementSize = elementSize;
    header->PrimarySize = primarySize;
    // Zero makes the first RSLTget allocate a block, so creating a table costs the header alone.
    header->ElementsLeft = 0;
    // The sum is done in int32_t and must fit there. For example, 32 elements of 88 bytes and an
    // 8-byte link word give 2824.
    header->BlockSize = elementSize * primarySize + kBlockLinkSize;
    header->TotalElements = 0;
    header->TotalBlocks = 0;
    header->FirstBlock = nullptr;
    header->LastBlock = nullptr;
    VEX_TRACE(trace, kTraceDetail, msg::kTableInit, traceAddress(header));
    VEX_TRACE(trace, kTraceDetail, msg::kElementSize, header->ElementSize);
    VEX_TRACE(trace, kTraceDetail, msg::kPrimarySize, header->PrimarySize);
    VEX_TRACE(trace, kTraceDetail, msg::kBlockSize, header->BlockSize);

    // Linking the anchor to itself lets rsltInsertFront treat an empty list like any other, as it
    // never meets a null neighbour. These pointers lead into the header itself, so a header must
    // not be copied or relocated.
    ListLinks* self = &header->Anchor.links;
    header->Anchor.End = self;
    header->Anchor.links.Prev = self;
    header->Anchor.links.Next = self;
    *table = header;
    return trace.leave(kRsltOk);
}

int32_t RSLTget(RsltTable* table, void** element) {
    VEX_TRACE_FUNCTION(traceRecord, kUtilUnit, gUtilSync, "RSLTget");
    Tracer trace(traceRecord);

    if (table->ElementsLeft < 1) {
        VEX_TRACE(trace, kTraceDetail, msg::kBlockAlloc, table->BlockSize);
        auto* block = static_cast<RsltBlock*>(heapAlloc(static_cast<std::size_t>(table->BlockSize)));
        table->TotalBlocks += 1;  // counted before the result is looked at: failures count too
        // ElementsLeft is still 0 and the chain is unchanged here, so the table stays usable and
        // the next call tries the allocation again.
        if (block == nullptr) {
            VEX_TRACE(trace, kTraceError, msg::kBlockAllocFailed);
            return trace.leave(kRsltBlockFailed);
        }
        // New blocks join at the tail, so the chain from FirstBlock reaches all of them when
        // RSLTdestroy frees the table.
        if (table->FirstBlock == nullptr) table->FirstBlock = block;
        if (table->LastBlock != nullptr) table->LastBlock->next = block;
        table->LastBlock = block;
        // The heap does not clear the block, and RSLTdestroy relies on this null to stop.
        block->next = nullptr;
        table->ElementsLeft = table->PrimarySize;
    }

    // With PrimarySize 32, a fresh block gives index 32 - 32 = 0 and its last element 32 - 1 = 31.
    // At 88 bytes each, that last one starts at 8 + 31 * 88 = 2736 and ends at 2824, exactly the
    // block size.
    int32_t index = table->PrimarySize - table->ElementsLeft;
    char* address = reinterpret_cast<char*>(table->LastBlock) + kBlockLinkSize +
                    static_cast<std::ptrdiff_t>(index) * table->ElementSize;
    table->TotalElements += 1;
    VEX_TRACE(trace, kTraceDetail, msg::kElementTaken, index + 1, traceAddress(address),
              traceAddress(table->LastBlock));
    table->ElementsLeft -= 1;
    *element = address;
    return trace.leave(kRsltOk);
}

int32_t RSLTdestroy(RsltTable** table) {
    VEX_TRACE_FUNCTION(traceRecord, kUtilUnit, gUtilSync, "RSLTdestroy");
    Tracer trace(traceRecord);

    RsltTable* header = *table;
    VEX_TRACE(trace, kTraceDetail, msg::kDestroyAnchor, traceAddress(header));
    VEX_TRACE(trace, kTraceDetail, msg::kTotalElements, header->TotalElements);
    VEX_TRACE(trace, kTraceDetail, msg::kTotalBlocks, header->TotalBlocks);
    VEX_TRACE(trace, kTraceDetail, msg::kDestroyBlockSize, header->BlockSize);
    // The eye-catcher has no terminating NUL, hence a comparison of all eight bytes. On a mismatch
    // the caller's pointer is kept.
    if (std::memcmp(header->EyeCatcher, kRsltEyeCatcher, sizeof header->EyeCatcher) != 0) {
        VEX_TRACE_ALWAYS(trace, msg::kDestroyRefused);
        return trace.leave(kRsltDestroyRefused);
    }
    while (header->FirstBlock != nullptr) {
        RsltBlock* block = header->FirstBlock;
        VEX_TRACE(trace, kTraceDetail, msg::kFreeingBlock, traceAddress(block), header->BlockSize);
        // The link lies inside the block, so it must be read before the block is freed.
        header->FirstBlock = block->next;
        heapFree(block);
    }
    *table = nullptr;
    VEX_TRACE(trace, kTraceDetail, msg::kFreeingHeader, traceAddress(header));
    // The list anchor goes with the header, so anchor pointers taken from this table end here,
    // like its elements.
    heapFree(header);
    VEX_TRACE(trace, kTraceDetail, msg::kDestroyDone);
    return trace.leave(kRsltOk);
}

}  // namespace vex
