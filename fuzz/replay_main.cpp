// Runs a fuzz target without a fuzzing engine: every file named on the command line, then a fixed
// number of inputs from a seeded generator.  This keeps each target built and exercised by the test
// suite under any compiler; a clang build can link the same target with -fsanitize=fuzzer instead.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::mt19937 random(20261222);
    const int runs = 20000;
    for (int run = 0; run < runs; ++run) {
        std::vector<uint8_t> bytes(random() % 512);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%d generated inputs and %d files ran without a fault\n", runs, argc - 1);
    return 0;
}
