// The table a test executable that runs once per table is built for: the pool table with
// VEX_TABLE_POOL defined, the connection table without.  (Each table's code carries its own plug-in
// entry, so one executable holds one table.)
#ifndef VEX_TESTS_SUPPORT_CHOSEN_TABLE_H
#define VEX_TESTS_SUPPORT_CHOSEN_TABLE_H

#if defined(VEX_TABLE_POOL)
#include "gbpool/pool_table.h"
#else
#include "gbpconn/conn_table.h"
#endif

namespace vextest {

#if defined(VEX_TABLE_POOL)
using ChosenTable = vex::PoolTable;
inline constexpr char kChosenHostTable[] = "VEX.GBPOOL";
inline constexpr char kChosenName[] = "pool";
// A test suite's name with the table's in front, so that the two executables' tests differ in CTest.
#define VEX_CHOSEN_SUITE(name) Pool##name
#else
using ChosenTable = vex::ConnTable;
inline constexpr char kChosenHostTable[] = "VEX.GBPCONN";
inline constexpr char kChosenName[] = "conn";
#define VEX_CHOSEN_SUITE(name) Conn##name
#endif

}  // namespace vextest

#endif  // VEX_TESTS_SUPPORT_CHOSEN_TABLE_H
