// Measuring helper for bench/update_bench.py (not a test): minisign
// verification of a package file, as the updater verifies a package.
//   verify_bench <public key file> <signature file> <package>
// prints "valid" or "invalid", then three times in seconds: reading the key,
// the signature and the package (mapped from the page cache) and verifying;
// then verifying the package already in memory, twice.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "file_contents.hpp"
#include "quorvane/minisign/minisign.hpp"

namespace {

// The package file mapped read-only: its bytes come from the page cache as
// the verifier reads them, as minisign's own reading does.
struct MappedFile {
    explicit MappedFile(const char* path) {
        int fd = open(path, O_RDONLY);
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0) {
            size = static_cast<std::size_t>(info.st_size);
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            data = mapped == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(mapped);
        }
        if (fd >= 0) close(fd);
    }
    ~MappedFile() {
        if (data != nullptr) munmap(const_cast<std::uint8_t*>(data), size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

int verify(const char* key_path, const char* signature_path, const char* package_path) {
    const auto start = std::chrono::steady_clock::now();
    const MappedFile package(package_path);
    const std::string key_text = file_contents(key_path);
    const std::string signature_text = file_contents(signature_path);
    auto key = quorvane::minisign::read_public_key(key_text);
    auto signature = quorvane::minisign::read_signature(signature_text);
    bool ok = key && signature && quorvane::minisign::verify(*key, *signature, {package.data, package.size});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    // The updater's case: the package is already in memory when it is
    // verified (the mapping is populated, so no page is read from here on).
    double in_memory[2] = {};
    for (double& seconds : in_memory) {
        const auto again = std::chrono::steady_clock::now();
        ok = ok && quorvane::minisign::verify(*key, *signature, {package.data, package.size}).has_value();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
    }
    std::printf("%s %.6f %.6f %.6f\n", ok ? "valid" : "invalid", took.count(), in_memory[0], in_memory[1]);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: verify_bench KEY SIG FILE\n");
        return 2;
    }
    return verify(argv[1], argv[2], argv[3]);
}
