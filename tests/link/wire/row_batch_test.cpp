// The row batch as it travels: what the agent writes the hub reads back, value for value, and a batch
// whose parts do not add up is refused whole, whatever part of it lies.
#include "host/link/wire/row_batch.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace vexmember {
namespace {

using vex::member::v1::RowBatch;
using Kind = vexhost::ColumnValue::Kind;

// Random batches go from RowBatchWriter through protobuf bytes into RowBatchReader, and the cells
// that come out are compared with a plain copy kept while writing. A second test starts from one
// small valid batch, spoils a single part of it per case, and expects open to refuse it with a
// reason that carries the numbers. Both go through the same order of calls: columns set on the
// batch, cells written row by row with endRow after each, then open before any next.
struct Cell {
    Kind kind;
    int64_t integer;
    std::string text;
    bool operator==(const Cell&) const = default;
};

// A refused batch and a batch of no rows both come back as an empty vector, so callers must look
// at error to tell them apart.
std::vector<std::vector<Cell>> readAll(const RowBatch& batch, std::string* error) {
    RowBatchReader reader;
    std::vector<std::vector<Cell>> rows;
    if (!reader.open(batch, error)) return rows;
    std::vector<vexhost::ColumnValue> row;
    while (!reader.atEnd()) {
        reader.next(&row);
        rows.emplace_back();
        // Every field is copied, also those the kind does not use. As row is reused from one next
        // to the following one, a value left over from an earlier row would show up in the
        // comparison.
        for (const vexhost::ColumnValue& v : row) rows.back().push_back({v.kind, v.integer, std::string(v.text)});
    }
    return rows;
}

TEST(RowBatch, WhatIsWrittenIsReadBackOnRandomRows) {
    // The fixed seed gives the same batches on every run, so a failing round can be repeated.
    std::mt19937 random(20261226);
    for (int round = 0; round < 200; ++round) {
        const int columns = 1 + static_cast<int>(random() % 12);
        // From 0 to 39 rows, so batches without any row are covered too.
        const int rows = static_cast<int>(random() % 40);
        std::vector<std::vector<Cell>> written;
        RowBatch batch;
        batch.set_columns(columns);
        RowBatchWriter writer(&batch);
        for (int r = 0; r < rows; ++r) {
            written.emplace_back();
            for (int c = 0; c < columns; ++c) {
                switch (random() % 3) {
                    case 0:
                        writer.null();
                        written.back().push_back({Kind::kNull, 0, ""});
                        break;
                    case 1: {
                        // Shifts the unsigned 32-bit draw to the signed range: 0 becomes
                        // -2147483648 and 4294967295 becomes 2147483647.
                        auto value = static_cast<int64_t>(random()) - (int64_t{1} << 31);
                        writer.integer(value);
                        written.back().push_back({Kind::kInteger, value, ""});
                        break;
                    }
                    default: {
                        // Lengths run from 0 to 39 and bytes take any value, zero included. An
                        // empty text must still come back as kText, not as kNull.
                        std::string text(random() % 40, '\0');
                        for (char& ch : text) ch = static_cast<char>(random());
                        writer.text(text);
                        written.back().push_back({Kind::kText, 0, text});
                        break;
                    }
                }
            }
            writer.endRow();
        }
        // Through the wire format, as the hub receives it.
        RowBatch received;
        ASSERT_TRUE(received.ParseFromString(batch.SerializeAsString()));
        std::string error;
        EXPECT_EQ(readAll(received, &error), written) << error;
        // Needed for rounds of no rows, where a refused batch would equal written as well.
        EXPECT_EQ(error, "");
    }
}

TEST(RowBatch, ABatchThatDoesNotAddUpIsRefusedWhole) {
    // Two rows of "DSNA", 7 and null: 6 kinds, 2 integers, 2 lengths of 4 and 8 bytes of text. The
    // numbers in the expected reasons follow from these.
    auto good = [] {
        RowBatch batch;
        batch.set_columns(3);
        RowBatchWriter writer(&batch);
        for (int r = 0; r < 2; ++r) {
            writer.text("DSNA");
            writer.integer(7);
            writer.null();
            writer.endRow();
        }
        return batch;
    };
    struct Case {
        const char* what;
        std::function<void(RowBatch*)> spoil;
        const char* reason;
    };
    // The lengths must be summed in more than 32 bits: 4294967295 + 4 is 4294967299, which would
    // wrap to 3.
    const Case cases[] = {
        {"negative rows", [](RowBatch* b) { b->set_rows(-1); }, "a negative count"},
        {"negative columns", [](RowBatch* b) { b->set_columns(-3); }, "a negative count"},
        {"one row more", [](RowBatch* b) { b->set_rows(3); }, "6 cells for 3 rows of 3 columns"},
        {"a column fewer", [](RowBatch* b) { b->set_columns(2); }, "6 cells for 2 rows of 2 columns"},
        {"rows without columns",
         [](RowBatch* b) {
             // The 2 rows stay while all cells go. Since 2 times 0 columns is 0 cells, the cell
             // count alone would add up, hence a reason of its own.
             b->set_columns(0);
             b->clear_kinds();
             b->clear_integers();
             b->clear_lengths();
             b->clear_text();
         },
         "rows of no column"},
        {"a kind that is none", [](RowBatch* b) { (*b->mutable_kinds())[2] = 7; }, "a cell of kind 7"},
        {"an integer missing", [](RowBatch* b) { b->mutable_integers()->RemoveLast(); }, "1 integers for 2"},
        {"an integer too many", [](RowBatch* b) { b->add_integers(1); }, "3 integers for 2"},
        {"a length missing", [](RowBatch* b) { b->mutable_lengths()->RemoveLast(); }, "1 text lengths for 2"},
        {"a length too long", [](RowBatch* b) { b->set_lengths(1, 5); },
         "8 bytes of text for lengths that add up to 9"},
        {"a length past 4 GiB", [](RowBatch* b) { b->set_lengths(0, 0xFFFFFFFFu); },
         "8 bytes of text for lengths that add up to 4294967299"},
        {"bytes to spare", [](RowBatch* b) { b->mutable_text()->push_back('X'); }, "9 bytes of text"},
    };
    std::string error;
    // The unspoiled batch must open, or the refusals below would prove nothing about the spoiled
    // part.
    ASSERT_EQ(readAll(good(), &error).size(), 2u) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowBatch batch = good();
        c.spoil(&batch);
        RowBatchReader reader;
        error.clear();
        EXPECT_FALSE(reader.open(batch, &error));
        // A caller that loops on atEnd after a refusal therefore reads no row.
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(error.rfind("a batch that does not add up: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace vexmember
