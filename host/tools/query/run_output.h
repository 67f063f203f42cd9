// Where each run of the query tool's statements is written: standard output, or the --output file,
// written anew for each run of --watch (a file that a textfile collector reads stays fresh); and, for a
// --fail-if check, standard output held until the check's outcome is known, so that a check that
// passes prints nothing (a cron job mails nothing) and one that fails prints what the SQL returned.
#ifndef VEX_HOST_TOOLS_QUERY_RUN_OUTPUT_H
#define VEX_HOST_TOOLS_QUERY_RUN_OUTPUT_H

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/tools/hub/output_file.h"
#include "host/tools/query/result_output.h"

namespace vextools {

class RunOutput {
public:
    // To the file at `path`, or to standard output when it is empty (held when `hold`).
    RunOutput(std::string path, bool hold);
    ~RunOutput();
    RunOutput(const RunOutput&) = delete;
    RunOutput& operator=(const RunOutput&) = delete;

    // Opens the output of the next run (the file's new version); false and `*error` (one line).
    bool begin(std::string* error);
    Output& out() { return *out_; }
    // Whether what is written ends on a terminal, which acts on control characters.
    bool terminal() const;
    // Ends the run: flushes it, and puts the file's new version in place when `keep` (a run that failed
    // leaves the file as it was).  False and `*error` when its output could not be written.
    bool end(bool keep, std::string* error);
    // At the tool's end: writes the held output to standard output when `show`, drops it otherwise.
    // False and `*error` when it could not be written.
    bool release(bool show, std::string* error);

private:
    std::string path_;
    bool hold_;
    std::optional<OutputFile> file_;  // of the run under way
    std::FILE* held_ = nullptr;       // the held output, in memory
    char* heldBytes_ = nullptr;
    std::size_t heldSize_ = 0;
    std::unique_ptr<Output> out_;
};

// The stop of --watch by SIGTERM or SIGINT: the run under way ends, its output is put in place whole,
// and the tool ends as after its last run (with --output, no new version of the file is left behind).
class WatchStop {
public:
    WatchStop();   // catches the two signals
    ~WatchStop();  // gives them back their actions
    WatchStop(const WatchStop&) = delete;
    WatchStop& operator=(const WatchStop&) = delete;
    // Waits `seconds`; false when a stop came before or while it waited.
    static bool wait(double seconds);
    static bool stopped();

private:
    struct sigaction term_ {};
    struct sigaction interrupt_ {};
};

// `text` with each of its lines made terminal-safe (terminal_text.h), its line feeds kept.
std::string terminalSafeLines(const std::string& text);

}  // namespace vextools

#endif  // VEX_HOST_TOOLS_QUERY_RUN_OUTPUT_H
