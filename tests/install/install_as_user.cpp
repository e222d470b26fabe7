// Test program: installs a package file over a bundle as an updating shell
// would, with the bundle's own helper behind pkexec for a folder the user
// may not write to, handing it the package's signature (base64, as the feed
// gives it). Prints "installed" or the error text.
//   install_as_user <package file> <bundle> <signature> [<pkexec>]
// <pkexec>: the program run in place of /usr/bin/pkexec (a test's own).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "install/bundle_install.hpp"
#include "update/privileged_install.hpp"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::filesystem::path bundle(argv[2]);
    auto result = quorvane::install_bundle(
        {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()}, bundle,
        {.privileged = argc == 5
                           ? quorvane::pkexec_install(bundle / "bin" / quorvane::install_helper_name, argv[3], argv[4])
                           : quorvane::pkexec_install(bundle / "bin" / quorvane::install_helper_name, argv[3])});
    std::puts(result ? "installed" : result.error().c_str());
    return result ? 0 : 1;
}
