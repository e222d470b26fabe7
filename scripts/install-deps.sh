#!/usr/bin/env bash
# Installs everything the shell needs to build, run and be tested, from
# Debian 12's packages. Runs as root, or through sudo when it is available.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git
  # the window shell and the libraries the design names
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev
  libarchive-dev libbrotli-dev
  # signing update packages (release tool, development key, verifier tests)
  minisign
  # the privileged replacement step of an update (polkit)
  pkexec
  # the sandbox of the engine's web processes
  bubblewrap xdg-dbus-proxy
  # tests (Node runs the page scripts' admission expression against the access check)
  googletest libgtest-dev nodejs
  # the second toolchain and fuzzing: clang 16 with libc++ (the C++ library
  # of macOS), its sanitizers and libFuzzer, GoogleTest's source (googletest,
  # above) to build against it, and the LLVM tools that read Mach-O objects
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev llvm-16
  # local development host, end-to-end tests and benchmark
  nginx-light openssl xvfb xdotool x11-utils imagemagick dbus dbus-x11 python3 python3-dbus
  python3-gi gir1.2-glib-2.0 libgl1-mesa-dri iproute2 procps
  # reading the shell's menus and dialogs from outside (accessibility bus);
  # a window that drags files onto the shell's
  at-spi2-core gir1.2-atspi-2.0 gir1.2-gtk-3.0
  # the Wayland leg of the end-to-end tests: a headless compositor, its
  # screenshots and its virtual keyboard (setpriv runs it as a throwaway user)
  sway grim wtype util-linux
  # the English dictionary the spelling test checks with
  hunspell-en-us
  # the desktop's proxy settings as GIO reads them (GNOME's through dconf,
  # PAC and the environment through libproxy), set by the proxy tests
  glib-networking libglib2.0-bin dconf-cli dconf-gsettings-backend dconf-service gsettings-desktop-schemas
  # the Debian package: building it, computing its dependencies, checking it
  dpkg-dev lintian desktop-file-utils appstream
  # the Unicode case folding data the URL patterns' table is generated from
  # (tools/unicode/gen_case_folding_table.py)
  unicode-data
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages are installed"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root (or install sudo)" >&2; exit 1; }
  as_root=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
