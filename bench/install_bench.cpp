// Measuring helper for bench/install_bench.py (not a test): the installer
// over a package file, as the updater hands it the package in memory.
//   install_bench unpack <package> <empty folder>   unpacks into the folder
//   install_bench install <package> <bundle>        installs over the bundle
// Prints the seconds the step took once the package was in memory.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "bundle_install.hpp"
#include "bundle_unpack.hpp"
#include "file_contents.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: install_bench unpack|install <package> <folder>\n");
        return 2;
    }
    const std::string package = file_contents(argv[2]);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    const auto start = std::chrono::steady_clock::now();
    auto done = std::strcmp(argv[1], "unpack") == 0 ? quorvane::unpack_bundle(bytes, argv[3])
                                                   : quorvane::install_bundle(bytes, argv[3]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!done) {
        std::fprintf(stderr, "install_bench: %s\n", done.error().c_str());
        return 1;
    }
    std::printf("%.6f\n", took.count());
    return 0;
}
