// A member's row batch as the hub receives it: any bytes as a message, and batches built from the
// input whose parts may not add up.  The reader must refuse every batch that does not add up, before
// it gives a row, and give of one that does exactly its cells: each text inside the batch's bytes, the
// bytes used once each and all of them, the integers and lengths each once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/link/wire/row_batch.h"

namespace {

using vex::member::v1::RowBatch;

// A batch from the input: a column count, a row count, and for each cell its kind (a kind that is none
// now and then) and value; a last byte spoils one part of it or none.
RowBatch built(const uint8_t* data, size_t size) {
    std::size_t at = 0;
    auto take = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    RowBatch batch;
    const uint8_t columns = take();
    batch.set_columns((columns & 0x80) != 0 ? -(columns & 0x0f) : (columns & 0x0f));
    const int rows = take() & 0x3f;
    vexmember::RowBatchWriter writer(&batch);
    for (int r = 0; r < rows && at < size; ++r) {
        for (int c = 0; c < (columns & 0x0f); ++c) {
            const uint8_t kind = take();
            switch (kind % 4) {
                case 0:
                    writer.null();
                    break;
                case 1:
                    writer.integer(static_cast<int16_t>(take() << 8 | take()));
                    break;
                case 2: {
                    const std::size_t wanted = take() % 64;  // taken before what is left is counted
                    const std::size_t length = std::min<std::size_t>(wanted, size - at);
                    writer.text(std::string_view(reinterpret_cast<const char*>(data) + at, length));
                    at += length;
                    break;
                }
                default:
                    batch.mutable_kinds()->push_back(static_cast<char>(kind));
                    break;
            }
        }
        writer.endRow();
    }
    const uint8_t spoil = take();
    if ((spoil & 1) != 0) batch.add_integers(spoil);
    if ((spoil & 2) != 0 && batch.lengths_size() > 0) batch.mutable_lengths()->RemoveLast();
    if ((spoil & 4) != 0) batch.mutable_text()->push_back('x');
    if ((spoil & 8) != 0) batch.set_rows(batch.rows() + 1);
    if ((spoil & 16) != 0 && batch.lengths_size() > 0) batch.set_lengths(0, batch.lengths(0) + 1);
    return batch;
}

void readWhole(const RowBatch& batch) {
    vexmember::RowBatchReader reader;
    std::string error;
    if (!reader.open(batch, &error)) {
        if (error.empty() || !reader.atEnd()) std::abort();
        return;
    }
    const std::string_view bytes(batch.text());
    std::size_t used = 0;
    int integers = 0;
    int texts = 0;
    int rows = 0;
    std::vector<vexhost::ColumnValue> row;
    while (!reader.atEnd()) {
        reader.next(&row);
        ++rows;
        if (row.size() != static_cast<std::size_t>(batch.columns())) std::abort();
        for (const vexhost::ColumnValue& value : row) {
            switch (value.kind) {
                case vexhost::ColumnValue::Kind::kInteger:
                    if (value.integer != batch.integers(integers++) || !value.text.empty()) std::abort();
                    break;
                case vexhost::ColumnValue::Kind::kText:
                    if (value.text.data() != bytes.data() + used && !value.text.empty()) std::abort();
                    if (value.text.size() != batch.lengths(texts++) || value.integer != 0) std::abort();
                    used += value.text.size();
                    break;
                case vexhost::ColumnValue::Kind::kNull:
                    if (value.integer != 0 || !value.text.empty()) std::abort();
                    break;
            }
        }
    }
    if (rows != batch.rows() || used != bytes.size() || integers != batch.integers_size() ||
        texts != batch.lengths_size()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    RowBatch batch;
    if ((data[0] & 1) == 0) {
        if (!batch.ParseFromArray(data + 1, static_cast<int>(size - 1))) return 0;
    } else {
        // Through the wire format, as the hub receives it.
        if (!batch.ParseFromString(built(data + 1, size - 1).SerializeAsString())) std::abort();
    }
    readWhole(batch);
    return 0;
}
