// Drives one table's request handlers directly (from the table's test library), as the host does:
// start, process until a status other than 0, terminate, with the request's HandleRef.
#ifndef VEX_TESTS_SUPPORT_TABLE_DRIVER_H
#define VEX_TESTS_SUPPORT_TABLE_DRIVER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/request_handlers.h"
#include "frame/work_area.h"
#include "host/dataserver/data_server_testing.h"
#include "host/dataserver/host_request.h"
#include "support/row_fields.h"

namespace vextest {

template <typename Table>
struct TableDriver {
    using Row = typename Table::Row;
    using Work = vex::WorkArea<Row>;
    using Handlers = vex::RequestHandlers<Table>;

    static int32_t start(const vexhost::HostRequest& request) {
        HandleRef ref = request.ref();
        return Handlers::start(ref.keyWord, ref.handle);
    }
    static int32_t process(const vexhost::HostRequest& request) {
        HandleRef ref = request.ref();
        return Handlers::process(ref.keyWord, ref.handle);
    }
    static int32_t terminate(const vexhost::HostRequest& request) {
        HandleRef ref = request.ref();
        return Handlers::terminate(ref.keyWord, ref.handle);
    }
    static Work* work(const vexhost::HostRequest& request) { return static_cast<Work*>(workAreaOf(request)); }

    struct Pass {
        std::vector<int32_t> statuses;   // every process status, the last one not 0
        std::vector<Row> rows;           // the row put by each call that returned 0
        std::vector<int32_t> rowCounts;  // rowCount after each call
    };

    // Process calls until one returns a status other than 0 (at most `limit` calls).
    static Pass pass(const vexhost::HostRequest& request, int limit = 1000) {
        Pass result;
        for (int i = 0; i < limit; ++i) {
            size_t before = rowAddressesOf(request).size();
            int32_t status = process(request);
            result.statuses.push_back(status);
            if (Work* w = work(request)) result.rowCounts.push_back(w->rowCount);
            if (status != 0) break;
            if (rowAddressesOf(request).size() == before + 1) {
                Row row;
                std::memcpy(&row, rowAddressesOf(request).back(), sizeof row);
                result.rows.push_back(row);
            }
        }
        return result;
    }
};

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_TABLE_DRIVER_H
