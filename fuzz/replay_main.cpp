// Runs a fuzz target without a fuzzing engine: every file named on the command line (a directory
// stands for the files in it, in name order), then a fixed number of inputs from a seeded generator.
// This keeps each target built and exercised by the test suite under any compiler, its committed
// corpus replayed; a clang build links the same target with -fsanitize=fuzzer instead.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The generated inputs run after the files; a target whose every input runs whole statements sets
// fewer.
#ifndef VEX_REPLAY_RUNS
#define VEX_REPLAY_RUNS 20000
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputFiles(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (!std::filesystem::is_directory(path)) {
            files.push_back(path);
            continue;
        }
        std::vector<std::filesystem::path> inDirectory;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file()) inDirectory.push_back(entry.path());
        std::sort(inDirectory.begin(), inDirectory.end());
        files.insert(files.end(), inDirectory.begin(), inDirectory.end());
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::filesystem::path> files = inputFiles(argc, argv);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::mt19937 random(20261222);
    const int runs = VEX_REPLAY_RUNS;
    for (int run = 0; run < runs; ++run) {
        std::vector<uint8_t> bytes(random() % 512);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%d generated inputs and %zu files ran without a fault\n", runs, files.size());
    return 0;
}
