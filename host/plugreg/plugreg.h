// The registration library: keeps the EntryRecords that table plug-ins register, so that a host can
// look a plug-in up by its 8-character table plug-in name.
//
// Ordinal 54 (plugreg_ord54) registers a record and returns the registration's number (1, 2, ...), or
// -1 for a null record; a later registration under the same name replaces the earlier one and keeps
// its number.  Ordinal 55 (plugreg_ord55, declared in frame/entry_records.h) looks a record up by name,
// or returns null.  Names compare as 8 bytes: at most 8 characters are read, up to the first NUL, and
// a shorter name is blank-padded to 8, so "VEXGBPPL" and an unterminated 8-byte name field both work.
#ifndef VEX_HOST_PLUGREG_H
#define VEX_HOST_PLUGREG_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#include "frame/entry_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Number of records registered now.
int32_t plugreg_count(void);
// Forgets every record (a host that unloads its plug-ins calls this first).
void plugreg_clear(void);
// Forgets every record that lies in the loaded object (executable or shared library) holding the
// address `module`; returns how many were forgotten, 0 when `module` is null or lies in no loaded
// object.  A host calls it before it unloads a plug-in, so that no lookup hands out a record of a
// library that is gone.  The names registered after a forgotten one move up a place, and so do the
// numbers they would be given again.
int plugreg_forget_module(const void* module);

#ifdef __cplusplus
}
#endif

#endif  // VEX_HOST_PLUGREG_H
