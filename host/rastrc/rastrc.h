// The trace library's control interface, for hosts, tools and tests.
//
// The plug-ins only call RAS1_Sync, RAS1_Event and RAS1_Printf (frame/trace_records.h).  Which classes a
// traced function gets is a setting of this library: per unit, optionally per function within a unit,
// changeable at any time.  Every change bumps the sync value of each unit the library has seen, so that
// the plug-ins re-synchronise at their next entry.
//
// Settings text (rastrc_configure, and the RASTRC_CLASSES environment variable read at first use):
//     UNIT=CLASSES[;UNIT.function=CLASSES]...
// where UNIT is a unit name ("VEXMSQL") or "*" for every unit, and CLASSES is "NONE", "ALL", a number
// (0x80), or class names joined by ',' or '+': ERROR, FLOW, NODES, REQUEST, CURSOR, DETAIL.  A function
// setting wins over its unit's, a unit's over "*".  Without settings every unit traces ERROR.  Unit names
// and class names match whatever their case; function names match exactly.
// Output goes to stderr, or to the file named by rastrc_set_output_file or RASTRC_FILE.
//
// Each event or message is one line: UTC time with milliseconds, thread id, unit, function:line, then
// "Entry", "Exit", "Exit status=N" or the message.  A message's final line feed is dropped; the lines
// after any other line feed in it start with blanks, so a line starting with a blank continues the line
// before.  Every other control character (a carriage return, an escape, ...) but the tab, each C1
// control (U+0080 to U+009F) and each byte that is not part of well-formed UTF-8 is written as \xHH, in
// messages and names alike, and in the values of the environment that the library echoes; a sink still
// receives the text exactly as formatted.  The first
// time a unit synchronises, a line "Unit ..." describes it (rastrc_describe_unit).
#ifndef VEX_HOST_RASTRC_H
#define VEX_HOST_RASTRC_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#endif

struct TraceUnitRecord;

enum { RASTRC_EVENT_ENTRY = 0, RASTRC_EVENT_EXIT_STATUS = 1, RASTRC_EVENT_EXIT = 2, RASTRC_MESSAGE = 3 };

// One trace event or message, as a sink receives it.  The strings live only during the call.
struct RastrcRecord {
    const char* unit;      // unit name
    const char* function;  // trace name of the function
    int32_t line;          // source line of the call
    int32_t kind;          // RASTRC_EVENT_* or RASTRC_MESSAGE
    int32_t status;        // with RASTRC_EVENT_EXIT_STATUS
    const char* text;      // with RASTRC_MESSAGE: the formatted text, exactly as formatted
};

#ifdef __cplusplus
using RastrcSink = void (*)(const RastrcRecord* record, void* context);
#else
typedef struct RastrcRecord RastrcRecord;
typedef void (*RastrcSink)(const RastrcRecord* record, void* context);
#endif

// Replaces all settings with those of `settings` (see above); returns 0, or -1 when the text does not
// parse (the settings are then unchanged).
int rastrc_configure(const char* settings);
// Checks `settings` without applying them: 0 when they parse and name only units of `units` (a list
// ending with a null pointer; null: any unit) or "*", with no empty entry but the last and no class bits
// beyond ALL (which rastrc_configure would take: they are most likely typos); otherwise -1 and, in
// `message` (`size` bytes, always terminated), the entry at fault and why: "entry 2 'NOSUCHUNIT=ALL':
// unknown unit NOSUCHUNIT".
int rastrc_check_settings(const char* settings, const char* const* units, char* message, size_t size);
// Sets the classes of a unit, or of one function of it when `function` is not null.
void rastrc_set_classes(const char* unit, const char* function, uint32_t classes);
// Drops every setting: every unit traces ERROR again.
void rastrc_reset(void);
// Sends the lines to `path` (appending), or to stderr when `path` is null; returns 0 or -1.
int rastrc_set_output_file(const char* path);
// Turns the line output off (0) or on (1); a sink still receives every record.
void rastrc_set_output_enabled(int enabled);
// Receives every event and message the library writes, in addition to the output; null removes it.
// The sink is called with the output serialised, one record at a time, from the thread that traces; it
// must not call any rastrc_ or RAS1_ function.
void rastrc_set_sink(RastrcSink sink, void* context);
// Bumps the sync value of every unit seen so far, as any change of the settings does.
void rastrc_bump_sync(void);
// Forgets the units seen so far whose sync values lie in the loaded object (executable or shared
// library) that holds `module`, or every unit when `module` is null; returns how many were forgotten.
// A host calls it before unloading a plug-in, so that no later change of the settings writes into the
// unloaded library.  A unit forgotten is described again the next time it synchronises.
int rastrc_forget_units(const void* module);
// The unit record of a unit seen so far (and not forgotten) by its name, whatever its case; null when
// no such unit has synchronised.
const struct TraceUnitRecord* rastrc_find_unit(const char* name);
// Writes a terminated description of `unit` into `buffer` (at most `size` bytes, cut if need be): unit
// name, level, compile date and time, then what the unit's build information gives of product and
// level, build number, build date and time.  Returns the length of the whole description, or -1 when
// `unit` is null; a null `buffer` with `size` 0 only measures.
int rastrc_describe_unit(const struct TraceUnitRecord* unit, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif  // VEX_HOST_RASTRC_H
