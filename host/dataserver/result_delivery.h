// Result delivery: how an output's OutputSqlda is laid out and how a fetched row is written into it,
// with the answers of its server bent as its fault points say (fault_points.h).
#ifndef VEX_HOST_DATASERVER_RESULT_DELIVERY_H
#define VEX_HOST_DATASERVER_RESULT_DELIVERY_H

#include <string>

#include "host/dataserver/fault_points.h"
#include "host/dataserver/server_state.h"

namespace vexhost {

// Builds the output's OutputSqlda: the header, then one entry per reported column, each pointing at
// the column's width of blanks (CHAR) or zero bytes until the first fetch.  A count override makes the
// record hold exactly that many entries, so a reader that goes past the count reads past the record.
// Kept as it is when the count did not change; on an exception the output is left as it was.
void buildSqlda(OutputObject& output);

// Writes the cursor's current row into the OutputSqlda: each column's bytes as its kind delivers them
// (deliverValue, column_delivery.h), then the length and null-data overrides.  The data stays valid until
// the next fetch.  False and `*error` for a value that its column cannot hold.
bool fillRow(OutputObject& output, std::string* error);

// The fetch of a routed statement's next row (member_route.h): the row checked against the statement's
// columns and written as fillRow writes a row of the group database, or the output ended as after a
// failed step, its reason in the server's lastError.
int32_t fetchRemoteRow(OutputObject& output, ServerState& server);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_RESULT_DELIVERY_H
