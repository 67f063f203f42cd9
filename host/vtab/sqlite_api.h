// The SQLite interface for the module's code.  Compiled into a program, the module calls SQLite
// directly; compiled into the loadable extension (VEX_SQLITE_EXTENSION), it calls the SQLite that
// loaded it, through the routine table that the extension's entry point receives.
#ifndef VEX_HOST_VTAB_SQLITE_API_H
#define VEX_HOST_VTAB_SQLITE_API_H

#ifdef VEX_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#endif  // VEX_HOST_VTAB_SQLITE_API_H
