// Measuring helper for bench/install_bench.py (not a test): the installer
// over a package file, as the updater hands it the package in memory.
//   install_bench unpack <package> <empty folder>   unpacks into the folder
//   install_bench install <package> <bundle>        installs over the bundle
// The package file is mapped and read in whole first (the updater holds it
// in memory); prints the seconds the step took from there.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "install/bundle_install.hpp"
#include "install/bundle_unpack.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: install_bench unpack|install <package> <folder>\n");
        return 2;
    }
    const int fd = open(argv[2], O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size == 0) {
        std::fprintf(stderr, "install_bench: cannot read %s\n", argv[2]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) return 1;
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(mapped), size);
    const auto start = std::chrono::steady_clock::now();
    // What the installation kept of the previous bundle does not matter here.
    auto run = [&]() -> quorvane::Result<> {
        if (std::strcmp(argv[1], "unpack") == 0) return quorvane::unpack_bundle(bytes, argv[3]);
        auto installed = quorvane::install_bundle(bytes, argv[3]);
        if (!installed) return quorvane::propagate(installed);
        return {};
    };
    auto done = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!done) {
        std::fprintf(stderr, "install_bench: %s\n", done.error().c_str());
        return 1;
    }
    std::printf("%.6f\n", took.count());
    return 0;
}
