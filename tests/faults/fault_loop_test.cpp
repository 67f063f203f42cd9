// Every host operation of a request failed in turn, on each table (fault_loop.h); one executable per
// table (support/chosen_table.h).
#include "faults/fault_loop.h"

#include <gtest/gtest.h>

#include "support/chosen_table.h"

using LoopTable = vextest::ChosenTable;
using vextest::kChosenHostTable;

namespace {

// Two members: the first reports structure GBP0, the second GBP0 earlier and GBP1, so the pass merges
// two rows into one and puts two; an IDNAME filter, so that the filters are read too.
vextest::GroupScript twoMembers() {
    vextest::GroupScript group;
    group.node("RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA").node("RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB");
    struct Member {
        const char* node;
        const char* origin;
        const char* structn;
        const char* timestamp;
    };
    const Member rows[] = {
        {"RQLA1:SYSA:RQL", "MZRQL:RQLA1:SYSA", "DSNA_GBP0", "1261222150000000"},
        {"RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB", "DSNA_GBP0", "1261222140000000"},
        {"RQLA2:SYSB:RQL", "MZRQL:RQLA2:SYSB", "DSNA_GBP1", "1261222140000000"},
    };
    for (const Member& m : rows) {
        vextest::PoolValues pool;
        pool.origin = m.origin;
        pool.structn = m.structn;
        pool.timestamp = m.timestamp;
        vextest::ConnValues conn;
        conn.origin = m.origin;
        conn.structn = m.structn;
        conn.timestamp = m.timestamp;
        group.pool(m.node, pool).conn(m.node, conn);
    }
    return group;
}

TEST(VEX_CHOSEN_SUITE(FaultLoop), EveryHostOperationFailedInTurn) {
    vexhost::QueryFilter idname;
    idname.column = "IDNAME";
    idname.value = "DSNA";
    vextest::runFaultLoop<LoopTable>(kChosenHostTable, twoMembers(), kChosenHostTable, {idname});
}

}  // namespace
