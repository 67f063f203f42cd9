// The SQL request layer: one SQL statement run through the data server host.
//
// A SqlRequest is the caller's block (as a rule a local of the function that runs the statement) and
// serves one statement at a time.  Every caller keeps this order:
//
//     SqlRequest request{};
//     request.sqlText = statement;
//     if (vexsqlp(&request) == 0) {             // create: path, access plan, request, input SQLDA
//         if (vexsqli(&request) == 0) {         // open, and get the output SQLDA
//             while (vexsqlf(&request) == 0) {  // one row in *request.outSqlda per call
//                 ...
//             }
//             vexsqlc(&request);                // close
//         }
//         vexsqld(&request);                    // drop request, plan and path
//     }
//
// Drop is called exactly once for each create that returned 0 and never after a create that failed;
// close only after an open that returned 0.  The handles and SQLDAs are the host's and are given back
// only through drop.
#ifndef VEX_SQL_SQL_REQUEST_H
#define VEX_SQL_SQL_REQUEST_H

#include <cstdint>

#include "frame/host_interface.h"

namespace vex {

struct SqlRequest {
    char eyeCatcher[8];     // "VEXSQLAP", written by create
    int32_t created;        // 1 once a create has completed
    int32_t opened;         // 1 while the request is open
    HandleRef pathHdl;      // path to the data server
    HandleRef planHdl;      // access plan; the whole one-element plan array of create request
    HandleRef reqHdl;       // the SQL request
    HandleRef outputHdl;    // the output handle create request fills for the one plan
    int32_t planCount;      // plans handed to create request: 1
    const char* sqlText;    // the statement, set by the caller before create; only read here
    HandleRef* outputHdls;  // the output-handle array: points at outputHdl
    void* inSqlda;          // the host's input SQLDA, handed back to open
    OutputSqlda* outSqlda;  // the host's output SQLDA, refilled by every fetch
};

// Statuses of this layer besides the host's own.
enum : int32_t { kSqlFailed = 64 };

// The server every path is created to.
inline constexpr char kSqlServerName[] = "SRVR01";

int32_t vexsqlp(SqlRequest* request);  // create
int32_t vexsqli(SqlRequest* request);  // open
int32_t vexsqlf(SqlRequest* request);  // fetch
int32_t vexsqlc(SqlRequest* request);  // close
int32_t vexsqld(SqlRequest* request);  // drop

}  // namespace vex

#endif  // VEX_SQL_SQL_REQUEST_H
