// Prints the package kind that this executable reads from its own marker.
#include <cstdio>

#include "config/package_kind.hpp"

int main() {
    std::printf("%s\n", std::string(quorvane::package_kind_name(quorvane::package_kind())).c_str());
    return 0;
}
