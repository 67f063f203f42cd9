// A target's process as the exporter starts it: what it says after it serves reaches the exporter's
// log as one line of the log's own format, naming the target.  The child here is a shell that says
// the serving line, then a line of its own, and waits to be stopped.
#include "host/tools/exporter/target_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/tools/exporter/exporter_log.h"

namespace {

using vextools::TargetProcess;

// The lines written to `file` so far.
std::vector<std::string> linesOf(std::FILE* file) {
    std::vector<std::string> lines;
    std::fflush(file);
    std::rewind(file);
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) lines.emplace_back(buffer);
    (void)std::fseek(file, 0, SEEK_END);
    return lines;
}

TEST(TargetProcess, ALineTheChildSaysWhileServingIsOneRecordOfTheExportersLog) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    vextools::ExporterLog log(vextools::LogLevel::kInfo, vextools::LogFormat::kJson, file);
    TargetProcess::Launch launch;
    launch.name = "plexa";
    launch.program = "/bin/sh";
    // The lines are the shell's arguments (after its $0), ahead of the --probe-channel the start adds.
    launch.args = {"-c", "echo \"vexexporter: $1\" >&2; echo \"vexexporter: $2\" >&2; exec sleep 30", "sh",
                   TargetProcess::kServingLine, "a \"quoted\" word"};
    launch.log = &log;
    std::vector<std::string> lines;
    int status = 0;
    std::unique_ptr<TargetProcess> target = TargetProcess::start(launch, &lines, &status);
    ASSERT_NE(target, nullptr) << (lines.empty() ? "" : lines.front());
    // The relay writes the line when the shell has said it: asked again until it has, within 10 s.
    std::vector<std::string> logged;
    for (int i = 0; i < 1000 && logged.empty(); ++i) {
        logged = linesOf(file);
        if (logged.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    target->stop();
    ASSERT_EQ(logged.size(), 1u);
    const nlohmann::json record = nlohmann::json::parse(logged[0]);
    EXPECT_EQ(record.at("level"), "warn");
    EXPECT_EQ(record.at("msg"), "a \"quoted\" word");
    EXPECT_EQ(record.at("target"), "plexa");
    std::fclose(file);
}

}  // namespace
