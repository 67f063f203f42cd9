// The host side of one request on a plug-in's table: the request handle that the handlers receive, with
// its service operations (get: parameter list and index filters; put: work area and rows), the view
// storage of its parameter list, the filters of the query, and what the plug-in did through them.
#ifndef VEX_HOST_DATASERVER_HOST_REQUEST_H
#define VEX_HOST_DATASERVER_HOST_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_interface.h"
#include "host/dataserver/host_ops.h"

namespace vexhost {

// One filter of a query, as the host passes it with code 28.
struct QueryFilter {
    int16_t op = 1;      // 1: equality
    std::string column;  // up to 10 characters; blank-padded by the host
    std::string value;   // the value's bytes
};

struct HostRequestState;

class HostRequest {
public:
    HostRequest(std::string tableName, const std::vector<QueryFilter>& filters);
    ~HostRequest();
    HostRequest(const HostRequest&) = delete;
    HostRequest& operator=(const HostRequest&) = delete;

    // The request's HandleRef, as the handlers receive it.
    HandleRef ref() const;

    // The rows the plug-in puts.  (What else it did through the request, tests read through
    // data_server_testing.h.)
    // The size of the rows the plug-in puts: from now on each row put with code 2 is copied, this many
    // bytes, at the time it is put (0, the start: rows are not copied).
    void setRowSize(int32_t bytes);
    std::size_t rowCount() const;  // how many rows were put
    // The bytes of the rows put, from the `first` one (counted from 0) on, as copied when each was put:
    // empty for a null row and for a row put while no row size was set.
    std::vector<std::string> rowCopies(std::size_t first = 0) const;
    // The rows put since the last takeRows or forgetRows: how many, and the address of the last one
    // (null when none was put or the last was a null row).  Nothing is copied: a plug-in keeps a row it
    // put in place until its group table is destroyed at terminate, so the address may be read until
    // then.  The rows are let go of as forgetRows lets go of them.
    struct PutRows {
        std::size_t count = 0;
        const void* last = nullptr;
    };
    PutRows takeRows();
    // Lets go of the rows put so far and of the record of the operations, for a host that has read
    // them and streams a request of any length: rowCount() still counts them, rowCopies and the rows'
    // addresses give only the rows put after it, the record of calls only the later operations.
    void forgetRows();

private:
    friend struct HostRequestTesting;  // data_server_testing.h

    std::unique_ptr<HostRequestState> state_;
};

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_HOST_REQUEST_H
