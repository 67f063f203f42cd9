// The data server host's handle interface, as the table plug-ins see it.
//
// Every host object (a request, view storage, a SQL path, plan, request or output cursor) is held as a
// HandleRef: a key word and a HostHandle pointer.  Before any operation the low 16 bits of the key word
// are compared with the key stored in the handle; only when they are equal is the operation called, and
// its 32-bit result is the status.  A mismatch calls nothing and yields status 2.
//
// The records below are declared member by member in the order of their fixed layouts.  Gaps that the
// layout leaves unnamed are char arrays of their 32-bit (ILP32) size, so an ILP32 build reproduces the
// fixed offsets exactly and an LP64 build gets the same records with natural alignment.  Both sets of
// offsets are checked at the end of this file.
//
// This header is shared by the plug-ins and by the emulated host in host/, which implements the
// operations with exactly the typed signatures given here.
#ifndef VEX_FRAME_HOST_INTERFACE_H
#define VEX_FRAME_HOST_INTERFACE_H

#include <cstddef>
#include <cstdint>

extern "C" {

struct HostImpl;

// One slot of an operation table.  Each call site casts the slot to the exact typed signature of the
// operation (the *Op types below); no operation is ever called through a variadic type.
using HostOpSlot = void (*)();

struct HostHandle {
    char reserved0[4];
    uint16_t key;  // compared with the low 16 bits of every HandleRef key word
    char reserved6[2];
    HostImpl* impl;  // the operation tables of this kind of handle
};

struct HostImpl {
    char reserved0[4];
    const HostOpSlot* sqlOps;  // SQL operation table (path, plan, request, output handles)
    char reserved8[4];
    const HostOpSlot* serviceOps;  // service operation table (request and view-storage handles)
};

struct HandleRef {
    uint32_t keyWord;  // low 16 bits: the key
    HostHandle* handle;
};

struct DataServerParmList {
    char reserved0[24];
    void* pWorkA;  // the WorkArea put with code 3, presented on every later call
    char reserved28[68];
    HandleRef* viewStorage;  // handle through which the WorkArea's storage is obtained
    char reserved100[72];
    const char* tableName;  // terminated
};

struct IndexFilter {
    int16_t op;           // operator code; 1 is equality
    int16_t valueLength;  // bytes of the value
    char reserved4[26];
    char column[11];  // column name, blank-padded to 10 characters, terminated
    char reserved41[35];
    const char* value;  // the value, not terminated
};

struct OutputSqldaColumn {
    char reserved0[2];
    int16_t dataLength;  // byte length of this column's value in the last row fetched
    char reserved4[12];
    const void* data;  // address of that value
    char reserved20[48];
};

// The host's record of the result columns.  The column entries follow the 16-byte header back to back.
struct OutputSqlda {
    char reserved0[12];
    int16_t columnCount;
    char reserved14[2];
};

// Column entry i of an OutputSqlda whose host allocated at least i + 1 entries behind the header.
inline const OutputSqldaColumn* sqldaColumn(const OutputSqlda* sqlda, int index) {
    const char* base = reinterpret_cast<const char*>(sqlda) + sizeof(OutputSqlda);
    return reinterpret_cast<const OutputSqldaColumn*>(base) + index;
}

// Service slots: request handle (get, put) and view-storage handle (get view storage).
enum : int { kServiceGet = 3, kServicePut = 4, kServiceViewStorage = 5 };
// Codes of the request handle's get and put.
enum : int32_t { kGetParmList = 23, kGetIndexFilter = 28, kPutWorkArea = 3, kPutRow = 2 };
// SQL slots.  The same number means different operations on different kinds of handle.
enum : int {
    kSqlDrop = 1,            // path, plan, request
    kSqlCreateRequest = 6,   // path
    kSqlOpenRequest = 6,     // request
    kSqlCreatePlan = 7,      // path
    kSqlFetch = 7,           // output
    kSqlCloseRequest = 7,    // request
    kSqlGetInputSqlda = 8,   // request
    kSqlGetOutputSqlda = 9,  // output
};
// Operation tables have slots 0 to kOpTableSize - 1 (the highest slot name is kSqlGetOutputSqlda);
// slots that a kind of handle does not fill are null.
inline constexpr int kOpTableSize = kSqlGetOutputSqlda + 1;
// The status of every operation whose handle key did not match.
enum : int32_t { kStatusKeyMismatch = 2 };

// Statuses of a table plug-in's request handlers: 0 (started, a row put, terminated), 60 (no parameter
// list), 62 (no row left, or no data for this pass), 64 (no view storage for the WorkArea, or a result
// table of the pass could not be allocated), 71 (no WorkArea).
enum : int32_t {
    kStatusDone = 0,
    kStatusNoParmList = 60,
    kStatusNoData = 62,
    kStatusNoStorage = 64,
    kStatusNoWorkArea = 71,
};

// Typed signatures of the operations.  Every operation takes the two HandleRef words first.
using ServiceGetOp = int32_t (*)(uint32_t key, HostHandle* handle, int32_t code, void** out);
using ServicePutOp = int32_t (*)(uint32_t key, HostHandle* handle, int32_t code, void* pointer);
using ViewStorageOp = int32_t (*)(uint32_t key, HostHandle* handle, int32_t size, void** out);
using CreatePlanOp = int32_t (*)(uint32_t key, HostHandle* handle, const char* sqlText, HandleRef* outPlan);
using CreateRequestOp = int32_t (*)(uint32_t key, HostHandle* handle, HandleRef* outRequest, int32_t zero1,
                                    int32_t zero2, int32_t zero3, int32_t zero4, int32_t planCount, HandleRef* plans,
                                    HandleRef** outputHandles, int32_t zero5);
using GetInputSqldaOp = int32_t (*)(uint32_t key, HostHandle* handle, void** outSqlda);
using OpenRequestOp = int32_t (*)(uint32_t key, HostHandle* handle, void* inSqlda);
using GetOutputSqldaOp = int32_t (*)(uint32_t key, HostHandle* handle, OutputSqlda** outSqlda);
using FetchOp = int32_t (*)(uint32_t key, HostHandle* handle, OutputSqlda* sqlda);
using CloseRequestOp = int32_t (*)(uint32_t key, HostHandle* handle);
using DropOp = int32_t (*)(uint32_t key, HostHandle* handle);

// The path entries of the data server: ordinal 6 of HOSTBASE gives a value that ordinal 1 of HOSTREQ
// takes, with the server name, to fill a path HandleRef.
int32_t hostbase_ord6(void);
int32_t hostreq_ord1(const char* server, int32_t value, HandleRef* outPath);

}  // extern "C"

#if defined(__i386__) || (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4)
static_assert(sizeof(HostHandle) == 12 && offsetof(HostHandle, key) == 4 && offsetof(HostHandle, impl) == 8);
static_assert(offsetof(HostImpl, sqlOps) == 4 && offsetof(HostImpl, serviceOps) == 12);
static_assert(sizeof(HandleRef) == 8);
static_assert(offsetof(DataServerParmList, pWorkA) == 24 && offsetof(DataServerParmList, viewStorage) == 96 &&
              offsetof(DataServerParmList, tableName) == 172);
static_assert(offsetof(IndexFilter, op) == 0 && offsetof(IndexFilter, valueLength) == 2 &&
              offsetof(IndexFilter, column) == 30 && offsetof(IndexFilter, value) == 76);
static_assert(offsetof(OutputSqlda, columnCount) == 12 && sizeof(OutputSqlda) == 16);
static_assert(sizeof(OutputSqldaColumn) == 68 && offsetof(OutputSqldaColumn, dataLength) == 2 &&
              offsetof(OutputSqldaColumn, data) == 16);  // 18 + 68 i and 32 + 68 i from the record
#else
static_assert(sizeof(HostHandle) == 16 && offsetof(HostHandle, key) == 4 && offsetof(HostHandle, impl) == 8);
static_assert(offsetof(HostImpl, sqlOps) == 8 && offsetof(HostImpl, serviceOps) == 24);
static_assert(sizeof(HandleRef) == 16);
static_assert(offsetof(DataServerParmList, pWorkA) == 24 && offsetof(DataServerParmList, viewStorage) == 104 &&
              offsetof(DataServerParmList, tableName) == 184);
static_assert(offsetof(IndexFilter, op) == 0 && offsetof(IndexFilter, valueLength) == 2 &&
              offsetof(IndexFilter, column) == 30 && offsetof(IndexFilter, value) == 80);
static_assert(offsetof(OutputSqlda, columnCount) == 12 && sizeof(OutputSqlda) == 16);
static_assert(sizeof(OutputSqldaColumn) == 72 && offsetof(OutputSqldaColumn, dataLength) == 2 &&
              offsetof(OutputSqldaColumn, data) == 16);
#endif

#endif  // VEX_FRAME_HOST_INTERFACE_H
