// The merge key of each table's rows, as the request fuzzer compares them (request_fuzzer.h): the
// fields that make two rows one, in the order the merge compares them.
#ifndef VEX_FUZZ_MERGE_KEYS_H
#define VEX_FUZZ_MERGE_KEYS_H

#include <string>

#include "gbpconn/conn_row.h"
#include "gbpool/pool_row.h"

namespace vexfuzz {

inline std::string mergeKey(const vex::PoolRow& row) {
    return std::string(row.DSGROUP, sizeof row.DSGROUP) + std::string(row.STRUCTN, sizeof row.STRUCTN);
}

inline std::string mergeKey(const vex::ConnRow& row) {
    return std::string(row.DSGROUPN, sizeof row.DSGROUPN) + std::string(row.STRUCTN, sizeof row.STRUCTN) +
           std::string(row.SYSID, sizeof row.SYSID);
}

}  // namespace vexfuzz

#endif  // VEX_FUZZ_MERGE_KEYS_H
