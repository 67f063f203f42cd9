// The user's part of a group database built from a script: the rows, run after the schema and held to
// what rows need.
//
// The script runs one statement at a time.  Each must be an INSERT into one of the tables that the
// schema made in `main`: an authorizer refuses everything else while the statement is prepared (ATTACH,
// which would create a database file anywhere the process can write, VACUUM INTO, which would write a
// copy, CREATE of any object, TEMP ones among them, which would give statements names the translation
// does not know, PRAGMA, DELETE, UPDATE, savepoints), and a statement that inserts nothing is refused
// as well, but for BEGIN, COMMIT and ROLLBACK, which load many rows faster; a script that ends inside a
// transaction is refused.  Each statement has the connection's deadline (StatementClock) and limits, so that an endless
// recursive INSERT or one that wants all the memory there is ends with its reason.
//
// A refusal or failure names the line of the script where the statement begins.
#ifndef VEX_HOST_SQLSERVICE_SCRIPT_LOADER_H
#define VEX_HOST_SQLSERVICE_SCRIPT_LOADER_H

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "host/sqlservice/statement_clock.h"

namespace vexhost {

// Runs `script` on `db`, whose schema is already made.  The connection's authorizer is its own while
// the script runs and none afterwards.  False and `*error` ("line 12: ...") at the first statement that
// is refused or fails; what earlier statements inserted stays.
bool runRowScript(sqlite3* db, std::string_view script, StatementClock& clock, std::string* error);

}  // namespace vexhost

#endif  // VEX_HOST_SQLSERVICE_SCRIPT_LOADER_H
