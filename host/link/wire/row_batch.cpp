// A batch of rows as the agent writes it and the hub reads it (row_batch.h).
#include "host/link/wire/row_batch.h"

namespace vexmember {

// A null adds its kind and nothing else: no integer and no length, so the reader must not advance
// those cursors for it.
void RowBatchWriter::null() {
    batch_->mutable_kinds()->push_back(static_cast<char>(CellKind::kNull));
    bytes_ += 1;
}

void RowBatchWriter::integer(int64_t value) {
    batch_->mutable_kinds()->push_back(static_cast<char>(CellKind::kInteger));
    batch_->add_integers(value);
    bytes_ += 6;
}

// Kind, length and bytes are appended together, because the reader finds a text only by adding up
// the lengths before it. An empty text still adds a length of 0, which keeps it apart from a null.
void RowBatchWriter::text(std::string_view value) {
    batch_->mutable_kinds()->push_back(static_cast<char>(CellKind::kText));
    batch_->add_lengths(static_cast<uint32_t>(value.size()));
    batch_->mutable_text()->append(value);
    bytes_ += value.size() + 3;
}

bool RowBatchReader::open(const vex::member::v1::RowBatch& batch, std::string* error) {
    batch_ = nullptr;
    // With both counts at zero atEnd() holds at once, so a reader used before gives no row of its
    // earlier batch after a refusal.
    rows_ = row_ = 0;
    cell_ = offset_ = 0;
    integer_ = length_ = 0;
    auto refuse = [&](const std::string& why) {
        *error = "a batch that does not add up: " + why;
        return false;
    };
    // This comes before the casts below, which would turn a negative count into a huge one.
    if (batch.columns() < 0 || batch.rows() < 0) return refuse("a negative count of rows or columns");
    const auto cells = static_cast<uint64_t>(batch.rows()) * static_cast<uint64_t>(batch.columns());
    if (cells != batch.kinds().size()) {
        return refuse(std::to_string(batch.kinds().size()) + " cells for " + std::to_string(batch.rows()) +
                      " rows of " + std::to_string(batch.columns()) + " columns");
    }
    // Five rows of no column need 0 cells and so pass the cell count, yet next() would hand out
    // five empty rows.
    if (batch.rows() > 0 && batch.columns() == 0) return refuse("rows of no column");
    uint64_t integers = 0;
    uint64_t texts = 0;
    // Counting the kinds first lets next() take integers, lengths and bytes without a check of its
    // own.
    for (char kind : batch.kinds()) {
        switch (static_cast<CellKind>(kind)) {
            case CellKind::kNull:
                break;
            case CellKind::kInteger:
                ++integers;
                break;
            case CellKind::kText:
                ++texts;
                break;
            // Since unknown kinds stop here, the default case of next() can only meet a null.
            default:
                return refuse("a cell of kind " + std::to_string(static_cast<unsigned char>(kind)));
        }
    }
    if (integers != static_cast<uint64_t>(batch.integers_size())) {
        return refuse(std::to_string(batch.integers_size()) + " integers for " + std::to_string(integers) +
                      " integer cells");
    }
    if (texts != static_cast<uint64_t>(batch.lengths_size())) {
        return refuse(std::to_string(batch.lengths_size()) + " text lengths for " + std::to_string(texts) +
                      " text cells");
    }
    uint64_t bytes = 0;
    for (uint32_t length : batch.lengths()) bytes += length;  // at most 2^32 lengths of under 2^32 each
    if (bytes != batch.text().size()) {
        return refuse(std::to_string(batch.text().size()) + " bytes of text for lengths that add up to " +
                      std::to_string(bytes));
    }
    // Only the address is kept, so the batch must also stay unchanged while its rows are read.
    batch_ = &batch;
    rows_ = batch.rows();
    columns_ = static_cast<std::size_t>(batch.columns());
    return true;
}

// Four cursors move through the batch, each only for the cells that use it. A row of 7, 'ab' and
// null has kinds 1, 2, 0, one integer, one length of 2 and two bytes of text; reading it moves the
// cell cursor by 3, the integer and length cursors by 1 each and the offset by 2.
void RowBatchReader::next(std::vector<vexhost::ColumnValue>* row) {
    row->resize(columns_);
    const std::string& kinds = batch_->kinds();
    const std::string& text = batch_->text();
    for (vexhost::ColumnValue& value : *row) {
        switch (static_cast<CellKind>(kinds[cell_++])) {
            case CellKind::kInteger:
                value.kind = vexhost::ColumnValue::Kind::kInteger;
                value.integer = batch_->integers(integer_++);
                // Each case sets all three fields, because the caller may pass the same vector
                // again and a value of the previous row would otherwise remain.
                value.text = {};
                break;
            case CellKind::kText: {
                const std::size_t length = batch_->lengths(length_++);
                value.kind = vexhost::ColumnValue::Kind::kText;
                value.integer = 0;
                // The substring is taken of a string_view, so the value points into the batch and
                // no bytes are copied.
                value.text = std::string_view(text).substr(offset_, length);
                offset_ += length;
                break;
            }
            default:
                value.kind = vexhost::ColumnValue::Kind::kNull;
                value.integer = 0;  // an INTEGER column reads a NULL as 0, as SQLite does
                value.text = {};
                break;
        }
    }
    ++row_;
}

}  // namespace vexmember
