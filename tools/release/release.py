#!/usr/bin/env python3
"""Publishes an update: packages an installed bundle folder and takes the
Debian package the build made, signs both with minisign and writes the feed's
latest.json beside them.

usage: tools/release/release.py [--bundle DIR] [--deb FILE] --version 1.1.0 --key SECRET_KEY
                                --base-url https://host/desktop/tessarine/ --out DIR
                                [--notes TEXT | --notes-file FILE] [--legacy]
                                [--package-kind app] [--pub-date RFC3339] [--product ID]
                                [--os linux|darwin] [--arch x86_64|aarch64] [--development]

At least one of --bundle and --deb. Writes into --out:
  <name>-<version>-<os>-<arch>.tar.gz          the bundle folder, gzip-compressed tar
  <name>-<version>-<os>-<arch>.tar.gz.minisig  its minisign signature (prehashed;
                                               --legacy signs the bytes themselves),
                                               whose trusted comment is the release
                                               statement (below)
  <name>-<version>-<os>-<arch>.deb, .deb.minisig
                the Debian package (--deb: the build's
                quorvane-tessarine_<version>_<arch>.deb, whose control file must
                name that package at this version) and its signature, signed
                for the platform <os>-<arch>-deb
  latest.json   {"version", "notes", "pub_date", "platforms": {"<os>-<arch>-<kind>":
                {"url", "signature"}, "<os>-<arch>": {...}, "<os>-<arch>-deb": {...}}};
                the bundle under its kind and the generic key, the Debian package
                under its own; "signature" is the base64 of the whole .minisig
                file, "url" is --base-url + package name
latest.json is replaced last, so a client never sees a manifest whose package
is not there yet. minisign asks for the key's password when it has one.

<os> and <arch> are those of this machine unless --os and --arch name the
target (a macOS package is made wherever its bundle was built). A darwin
package must be one application bundle: a folder whose name ends in .app,
holding Contents/Info.plist, whose CFBundleExecutable names a plain
executable file in Contents/MacOS.

A release trusts the system's certificates only: a bundle or Debian package
whose shell accepts a development certificate (built with QUORVANE_DEV_CERT,
as scripts/configure.sh builds) is refused, unless --development says that
it is published for the local development host.

The release statement, signed with the package (the feed itself is not signed):
  quorvane-release product=<product> version=<version> platform=<os>-<arch>-<kind>
one space between fields, in this order; <product> is the bundle identifier
(--product, by default the "identifier" of config/tessarine.json). The shell
and its install helper refuse a package whose statement names another
product or platform, another version than the feed offers, or a version not
newer than the installed one.
"""

from __future__ import annotations

import argparse
import base64
import datetime
import io
import json
import os
import platform
import plistlib
import re
import shutil
import subprocess
import sys
import tarfile
import urllib.parse
import xml.parsers.expat
from pathlib import Path

sys.dont_write_bytecode = True

SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$")
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$")
PRODUCT = re.compile(r"^[A-Za-z0-9.-]+$")
PLATFORM_PART = re.compile(r"^[A-Za-z0-9_]+$")
APP_CONFIG = Path(__file__).resolve().parents[2] / "config" / "tessarine.json"
ARCHITECTURES = {"x86_64": "x86_64", "amd64": "x86_64", "aarch64": "aarch64", "arm64": "aarch64"}
OPERATING_SYSTEMS = ("linux", "darwin")


def fail(message: str) -> None:
    print(f"release: {message}", file=sys.stderr)
    sys.exit(1)


def plain_member(info: tarfile.TarInfo) -> tarfile.TarInfo:
    # The maker's account names and ids stay out of the package.
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def write_package(bundle: Path, package: Path) -> None:
    partial = package.with_name(package.name + ".partial")
    with tarfile.open(partial, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        archive.add(bundle, arcname=bundle.name, recursive=True, filter=plain_member)
    os.replace(partial, package)


def target_platform(os_option: str | None, arch_option: str | None) -> tuple[str, str]:
    """The package's <os> and <arch>: those named, else this machine's."""
    os_name = os_option or {"linux": "linux", "darwin": "darwin"}.get(sys.platform, sys.platform)
    if arch_option is None:
        return os_name, ARCHITECTURES.get(platform.machine(), platform.machine())
    if arch_option not in ARCHITECTURES:
        fail(f"the architecture {arch_option!r} is none of {', '.join(sorted(ARCHITECTURES))}")
    return os_name, ARCHITECTURES[arch_option]


def check_macos_bundle(bundle: Path) -> None:
    """Refuses a folder that is not one application bundle of macOS."""
    if not bundle.name.endswith(".app") or bundle.name == ".app":
        fail(f"a macOS package holds one application bundle, a folder whose name ends in .app, not {bundle.name!r}")
    info = bundle / "Contents" / "Info.plist"
    if info.is_symlink() or not info.is_file():
        fail(f"{bundle.name} holds no Contents/Info.plist")
    try:
        with info.open("rb") as file:
            properties = plistlib.load(file)
    except (plistlib.InvalidFileException, xml.parsers.expat.ExpatError, ValueError, OSError) as error:
        fail(f"{bundle.name}/Contents/Info.plist cannot be read as a property list: {error}")
    executable = properties.get("CFBundleExecutable") if isinstance(properties, dict) else None
    if not isinstance(executable, str) or executable in ("", ".", "..") or "/" in executable:
        fail(f"{bundle.name}/Contents/Info.plist names no executable (CFBundleExecutable)")
    program = bundle / "Contents" / "MacOS" / executable
    if program.is_symlink() or not program.is_file() or not os.access(program, os.X_OK):
        fail(f"{bundle.name} holds no executable file Contents/MacOS/{executable}, which its Info.plist names")


# Only a build with QUORVANE_DEV_CERT holds a PEM certificate in its
# executables (the certificate it accepts beside the system's roots).
PEM_CERTIFICATE = b"-----BEGIN CERTIFICATE-----"
DEB_PROGRAMS = "./usr/lib/quorvane-tessarine/bin/"


def development_trust_text(where: str) -> str:
    return (f"{where} accepts a development certificate (its build set QUORVANE_DEV_CERT, as "
            "scripts/configure.sh does), and a release must trust the system's certificates only: build the "
            "release without QUORVANE_DEV_CERT, or pass --development to publish it for the development host")


def bundle_programs(bundle: Path, os_name: str) -> list[Path]:
    """The executable files of a bundle: bin/ (Linux), Contents/MacOS/ (macOS)."""
    folder = bundle / ("Contents/MacOS" if os_name == "darwin" else "bin")
    if not folder.is_dir():
        return []
    return sorted(path for path in folder.iterdir() if path.is_file() and not path.is_symlink())


def refuse_development_trust_in_bundle(bundle: Path, os_name: str) -> None:
    for program in bundle_programs(bundle, os_name):
        if PEM_CERTIFICATE in program.read_bytes():
            fail(development_trust_text(str(program)))


def refuse_development_trust_in_deb(deb: Path) -> None:
    try:
        files = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True, capture_output=True).stdout
    except FileNotFoundError:
        fail("the dpkg-deb program is not installed (apt-get install dpkg)")
    except subprocess.CalledProcessError as error:
        fail(f"the files of {deb} cannot be read: {error.stderr.decode(errors='replace').strip()}")
    try:
        with tarfile.open(fileobj=io.BytesIO(files), mode="r:") as archive:
            for member in archive:
                if not member.isfile() or not member.name.startswith(DEB_PROGRAMS):
                    continue
                content = archive.extractfile(member)
                if content is not None and PEM_CERTIFICATE in content.read():
                    fail(development_trust_text(f"{deb} ({member.name[1:]})"))
    except tarfile.TarError as error:
        fail(f"the files of {deb} cannot be read: {error}")


def release_statement(product: str, version: str, platform_key: str) -> str:
    return f"quorvane-release product={product} version={version} platform={platform_key}"


def sign(package: Path, signature: Path, key: Path, legacy: bool, trusted_comment: str) -> None:
    command = ["minisign", "-S", "-s", str(key), "-m", str(package), "-x", str(signature), "-t", trusted_comment]
    if legacy:
        command.append("-l")
    try:
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    except FileNotFoundError:
        fail("the minisign program is not installed (apt-get install minisign)")
    except subprocess.CalledProcessError as error:
        fail(f"minisign could not sign {package} (exit status {error.returncode})")


DEB_PACKAGE = "quorvane-tessarine"


def debian_version(version: str) -> str:
    """The Debian version of a release: a pre-release's "-" becomes "~"."""
    core, plus, build = version.partition("+")
    return core.replace("-", "~", 1) + plus + build


def check_deb(deb: Path, version: str) -> None:
    try:
        fields = subprocess.run(["dpkg-deb", "--field", str(deb), "Package", "Version"], check=True,
                                capture_output=True, text=True).stdout
    except FileNotFoundError:
        fail("the dpkg-deb program is not installed (apt-get install dpkg)")
    except subprocess.CalledProcessError as error:
        fail(f"{deb} is not a Debian package: {error.stderr.strip()}")
    control = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line)
    expected = {"Package": DEB_PACKAGE, "Version": debian_version(version)}
    if control != expected:
        fail(f"{deb} is the Debian package {control.get('Package')} version {control.get('Version')}, "
             f"not {DEB_PACKAGE} version {expected['Version']}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bundle", type=Path, help="the installed bundle folder to publish")
    parser.add_argument("--deb", type=Path, help="the Debian package of this version to publish")
    parser.add_argument("--version", required=True, help="the version it carries (Semantic Versioning)")
    parser.add_argument("--key", required=True, type=Path, help="minisign secret key file")
    parser.add_argument("--base-url", required=True, help="address the packages are published under")
    parser.add_argument("--out", required=True, type=Path, help="folder to write the package and latest.json to")
    notes = parser.add_mutually_exclusive_group()
    notes.add_argument("--notes", default="", help="release notes")
    notes.add_argument("--notes-file", type=Path, help="file holding the release notes")
    parser.add_argument("--legacy", action="store_true", help="legacy signature over the bytes, not prehashed")
    parser.add_argument("--package-kind", default="app", help="the package kind of the installed shell (app)")
    parser.add_argument("--name", default="tessarine", help="package file name prefix")
    parser.add_argument("--pub-date", help="publication time, RFC 3339 (default: now, UTC)")
    parser.add_argument("--product", help="the product's bundle identifier (default: that of config/tessarine.json)")
    parser.add_argument("--os", choices=OPERATING_SYSTEMS, help="the target operating system (default: this one)")
    parser.add_argument("--arch", help="the target architecture, x86_64 or aarch64 (default: this machine's)")
    parser.add_argument("--development", action="store_true",
                        help="publish for the local development host: a build that accepts a development "
                             "certificate is allowed")
    args = parser.parse_args()

    if args.bundle is None and args.deb is None:
        fail("nothing to publish: give --bundle, --deb or both")
    if args.bundle is not None and not args.bundle.is_dir():
        fail(f"the bundle folder {args.bundle} does not exist")
    if not SEMVER.match(args.version):
        fail(f"the version {args.version!r} is not a Semantic Versioning 2.0.0 version")
    if args.deb is not None and not args.deb.is_file():
        fail(f"the Debian package {args.deb} does not exist")
    if not args.key.is_file():
        fail(f"the secret key file {args.key} does not exist")
    base = urllib.parse.urlsplit(args.base_url)
    if base.scheme not in ("https", "http") or not base.netloc:
        fail(f"the base address {args.base_url!r} is not an absolute http(s) address")
    pub_date = args.pub_date or datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) \
        .isoformat().replace("+00:00", "Z")
    if not RFC3339.match(pub_date):
        fail(f"the publication time {pub_date!r} is not an RFC 3339 date-time")
    release_notes = args.notes_file.read_text(encoding="utf-8") if args.notes_file else args.notes
    product = args.product or json.loads(APP_CONFIG.read_text(encoding="utf-8"))["identifier"]
    if not PRODUCT.match(product):
        fail(f"the product identifier {product!r} holds other characters than letters, digits, '.' and '-'")
    if not PLATFORM_PART.match(args.package_kind):
        fail(f"the package kind {args.package_kind!r} holds other characters than letters, digits and '_'")

    os_name, arch = target_platform(args.os, args.arch)
    if args.deb is not None:
        if os_name != "linux":
            fail(f"a Debian package is published for linux only, not for {os_name}")
        check_deb(args.deb, args.version)
    if os_name == "darwin" and args.bundle is not None:
        check_macos_bundle(args.bundle.resolve())
    if not args.development:
        if args.bundle is not None:
            refuse_development_trust_in_bundle(args.bundle.resolve(), os_name)
        if args.deb is not None:
            refuse_development_trust_in_deb(args.deb)
    args.out.mkdir(parents=True, exist_ok=True)
    base_url = args.base_url if args.base_url.endswith("/") else args.base_url + "/"
    stem = f"{args.name}-{args.version}-{os_name}-{arch}"

    def publish(package: Path, platform_key: str) -> dict:
        signature = package.with_name(package.name + ".minisig")
        sign(package, signature, args.key, args.legacy, release_statement(product, args.version, platform_key))
        print(f"release: {package.name} ({package.stat().st_size} bytes) and {signature.name} in {args.out}")
        return {
            "url": urllib.parse.urljoin(base_url, urllib.parse.quote(package.name)),
            "signature": base64.b64encode(signature.read_bytes()).decode("ascii"),
        }

    platforms = {}
    if args.bundle is not None:
        package = args.out / f"{stem}.tar.gz"
        write_package(args.bundle.resolve(), package)
        entry = publish(package, f"{os_name}-{arch}-{args.package_kind}")
        platforms[f"{os_name}-{arch}-{args.package_kind}"] = entry
        platforms[f"{os_name}-{arch}"] = entry
    if args.deb is not None:
        package = args.out / f"{stem}.deb"
        partial = package.with_name(package.name + ".partial")
        shutil.copyfile(args.deb, partial)
        os.replace(partial, package)
        platforms[f"{os_name}-{arch}-deb"] = publish(package, f"{os_name}-{arch}-deb")
    manifest = {
        "version": args.version,
        "notes": release_notes,
        "pub_date": pub_date,
        "platforms": platforms,
    }
    latest = args.out / "latest.json"
    partial = latest.with_name("latest.json.partial")
    partial.write_text(json.dumps(manifest, indent=2) + "\n", encoding="utf-8")
    os.replace(partial, latest)
    print(f"release: {latest.name} in {args.out}, offering {', '.join(platforms)}")


if __name__ == "__main__":
    main()
