// VEXMEMBERS: how each member node of the group fared in the current statement's requests on the
// group tables, a row per member node and table.
//
//   NODE          the member's THRUNODE, where its statements go
//   ORIGINNODE    its origin node name in the node-status table (NULL for a node asked that the
//                 node-status table does not list as a member)
//   ONLINE        'Y' or 'N', as the node-status table says
//   ASKED         'Y' when a request of the statement sent it a statement, else 'N'
//   TABLENAME     VEXGBPPL or VEXGBPCL
//   STATUS        what the SQL service answered its statement: 0, the status of its first failed
//                 statement, or NULL when it was not asked
//   ROWS          rows fetched from it
//   MILLISECONDS  the time its statements took
//   ERROR         the failed statement's reason, NULL when none failed
//   ENDPOINT      for a node whose agent answers for it (MEMBER_ENDPOINT): the agent's address
//   HEALTH        its last health answer: SERVING, or the failed check's status
//   LAST_ERROR    its last failed call or health check; NULL when none failed, and all three NULL
//                 for a node read from the group database
//
// The members are the node-status table's member nodes by the plug-ins' node-list rule (of type V, the
// origin node name beginning as the rule says: vexhost::memberNodeCondition), online or not, in the
// table's order.  A group table that the statement has not
// scanned before VEXMEMBERS is read gets one request of its own, without filters, read to its end
// (and kept for any later scan of the statement).  A failed member is shown, not raised: the request
// summary says the request failed (RequestSummary::failure).
#ifndef VEX_HOST_VTAB_MEMBER_TABLE_H
#define VEX_HOST_VTAB_MEMBER_TABLE_H

#include <sqlite3.h>

#include <memory>
#include <string>

#include "host/vtab/statement_scans.h"

namespace vexvtab {

inline constexpr char kMemberTableName[] = "VEXMEMBERS";

// Registers VEXMEMBERS on `db`, reading `scans`.  SQLITE_OK, or an SQLite error and `*error`.
int registerMemberTable(sqlite3* db, const std::shared_ptr<StatementScans>& scans, std::string* error);

}  // namespace vexvtab

#endif  // VEX_HOST_VTAB_MEMBER_TABLE_H
