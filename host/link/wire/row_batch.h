// A batch of rows as the agent writes it and the hub reads it.
//
// A batch holds its cells row after row: one kind byte per cell, the integers and the texts' lengths in
// the order of their cells, and the texts' bytes one after the other.  So a batch of any size is a few
// fields of the message, not a message per value: the hub parses it without an allocation per value,
// and the link carries two or three bytes of framing per value instead of six.
//
// The reader trusts nothing of what it is given: a batch whose parts do not add up (a kind that is no
// kind, fewer or more cells than rows times columns, integers, lengths or bytes that are not those its
// cells name) is refused whole, before any of its rows is read.
#ifndef VEX_HOST_LINK_WIRE_ROW_BATCH_H
#define VEX_HOST_LINK_WIRE_ROW_BATCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/link/wire/member.pb.h"
#include "host/sqlservice/column_delivery.h"

namespace vexmember {

// Cell kinds as they travel.
enum class CellKind : uint8_t { kNull = 0, kInteger = 1, kText = 2 };

// Appends rows to a batch, cell by cell; the batch's column count is set by the caller.
class RowBatchWriter {
public:
    explicit RowBatchWriter(vex::member::v1::RowBatch* batch) : batch_(batch) {}
    void null();
    void integer(int64_t value);
    void text(std::string_view value);
    void endRow() { batch_->set_rows(batch_->rows() + 1); }
    // The bytes the batch's cells take so far.
    std::size_t bytes() const { return bytes_; }

private:
    vex::member::v1::RowBatch* batch_;
    std::size_t bytes_ = 0;
};

// Reads the rows of one batch.  The values it gives point into the batch, which must outlive them.
class RowBatchReader {
public:
    // False and `*error` for a batch whose parts do not add up; then it gives no row.
    bool open(const vex::member::v1::RowBatch& batch, std::string* error);
    bool atEnd() const { return row_ >= rows_; }
    // The next row into `row` (resized to the batch's columns).  Only after open() succeeded, before atEnd().
    void next(std::vector<vexhost::ColumnValue>* row);

private:
    const vex::member::v1::RowBatch* batch_ = nullptr;
    int64_t rows_ = 0;
    int64_t row_ = 0;
    std::size_t columns_ = 0;
    std::size_t cell_ = 0;
    int integer_ = 0;
    int length_ = 0;
    std::size_t offset_ = 0;
};

}  // namespace vexmember

#endif  // VEX_HOST_LINK_WIRE_ROW_BATCH_H
