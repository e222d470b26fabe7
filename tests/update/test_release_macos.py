#!/usr/bin/env python3
"""The release tool for another system than its own: --os and --arch name
the target, and a macOS package must be one application bundle (a folder
whose name ends in .app, with Contents/Info.plist naming an executable in
Contents/MacOS). The well-formed bundle is made from packaging/macos/Info.plist.in
as the build fills it in.

usage: python3 test_release_macos.py
"""

from __future__ import annotations

import os
import plistlib
import re
import subprocess
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[2]
RELEASE = ROOT / "tools" / "release" / "release.py"
TEMPLATE = ROOT / "packaging" / "macos" / "Info.plist.in"
BUNDLE_VALUES = {
    "MACOSX_BUNDLE_BUNDLE_NAME": "Quorvane Tessarine",
    "MACOSX_BUNDLE_EXECUTABLE_NAME": "quorvane-shell",
    "MACOSX_BUNDLE_ICON_FILE": "quorvane-tessarine.icns",
    "MACOSX_BUNDLE_GUI_IDENTIFIER": "com.quorvane.tessarine",
    "MACOSX_BUNDLE_SHORT_VERSION_STRING": "1.1.0",
    "MACOSX_BUNDLE_BUNDLE_VERSION": "1.1.0",
}


def info_plist() -> bytes:
    """Info.plist.in with its values filled in, as CMake does."""
    text = re.sub(r"\$\{(\w+)\}", lambda m: BUNDLE_VALUES[m.group(1)], TEMPLATE.read_text(encoding="utf-8"))
    return text.encode("utf-8")


def make_app(folder: Path, plist: bytes | None = None, executable: str | None = "quorvane-shell",
             mode: int = 0o755) -> Path:
    (folder / "Contents" / "MacOS").mkdir(parents=True)
    (folder / "Contents" / "Resources").mkdir()
    (folder / "Contents" / "Resources" / "quorvane-tessarine.icns").write_bytes(b"icns")
    if plist is not None:
        (folder / "Contents" / "Info.plist").write_bytes(plist)
    if executable is not None:
        program = folder / "Contents" / "MacOS" / executable
        program.write_bytes(b"\xcf\xfa\xed\xfe program")
        program.chmod(mode)
    return folder


class MacOSRelease(unittest.TestCase):
    def setUp(self) -> None:
        tmp = tempfile.TemporaryDirectory(prefix="quorvane-release-macos-")
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        key = subprocess.run(["minisign", "-G", "-W", "-p", str(self.dir / "key.pub"), "-s",
                              str(self.dir / "key.sec")], capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(key.returncode, 0, key.stderr)

    def release(self, bundle: Path, *extra: str) -> subprocess.CompletedProcess:
        out = self.dir / "out"
        return subprocess.run([sys.executable, str(RELEASE), "--bundle", str(bundle), "--version", "1.1.0",
                               "--key", str(self.dir / "key.sec"), "--base-url", "https://u.quorvane.com/t/",
                               "--out", str(out), *extra], capture_output=True, text=True, stdin=subprocess.DEVNULL)

    def test_template_fills_in_to_the_bundle_properties(self) -> None:
        properties = plistlib.loads(info_plist())
        self.assertEqual(properties["CFBundleIdentifier"], "com.quorvane.tessarine")
        self.assertEqual(properties["LSMinimumSystemVersion"], "10.15")
        self.assertEqual(properties["CFBundleExecutable"], "quorvane-shell")
        self.assertEqual(properties["CFBundleIconFile"], "quorvane-tessarine.icns")
        self.assertEqual(properties["CFBundleShortVersionString"], "1.1.0")
        self.assertEqual(properties["CFBundlePackageType"], "APPL")

    def test_well_formed_bundle_is_published_for_the_named_target(self) -> None:
        bundle = make_app(self.dir / "Quorvane Tessarine.app", info_plist())
        result = self.release(bundle, "--os", "darwin", "--arch", "arm64")
        self.assertEqual(result.returncode, 0, result.stderr)
        package = self.dir / "out" / "tessarine-1.1.0-darwin-aarch64.tar.gz"
        with tarfile.open(package) as archive:
            names = archive.getnames()
            self.assertEqual({name.split("/")[0] for name in names}, {"Quorvane Tessarine.app"})
            self.assertIn("Quorvane Tessarine.app/Contents/Info.plist", names)
            program = archive.getmember("Quorvane Tessarine.app/Contents/MacOS/quorvane-shell")
            self.assertTrue(program.isfile() and program.mode & 0o111)
        manifest = (self.dir / "out" / "latest.json").read_text()
        self.assertIn('"darwin-aarch64-app"', manifest)
        self.assertIn('"darwin-aarch64"', manifest)
        signature = (self.dir / "out" / (package.name + ".minisig")).read_text()
        self.assertIn("platform=darwin-aarch64-app\n", signature)

    def test_malformed_bundles_are_refused(self) -> None:
        good = info_plist()
        no_executable = plistlib.dumps({"CFBundleIdentifier": "com.quorvane.tessarine"})
        cases = [
            # what, folder name, Info.plist, executable file, its mode, error
            ("not named .app", "Tessarine", good, "quorvane-shell", 0o755, "ends in .app"),
            ("only .app", ".app", good, "quorvane-shell", 0o755, "ends in .app"),
            ("no Info.plist", "T.app", None, "quorvane-shell", 0o755, "holds no Contents/Info.plist"),
            ("garbled Info.plist", "T.app", b"<plist><dict><key>", "quorvane-shell", 0o755,
             "cannot be read as a property list"),
            ("no CFBundleExecutable", "T.app", no_executable, "quorvane-shell", 0o755, "names no executable"),
            ("executable outside MacOS", "T.app", good.replace(b">quorvane-shell<", b">../MacOS/x<"),
             "quorvane-shell", 0o755, "names no executable"),
            ("executable missing", "T.app", good, None, 0o755, "holds no executable file Contents/MacOS/quorvane-shell"),
            ("executable not executable", "T.app", good, "quorvane-shell", 0o644, "holds no executable file"),
            ("another executable", "T.app", good, "other", 0o755, "holds no executable file"),
        ]
        for what, name, plist, executable, mode, error in cases:
            with self.subTest(what):
                folder = self.dir / what / name
                folder.parent.mkdir()
                make_app(folder, plist, executable, mode)
                result = self.release(folder, "--os", "darwin", "--arch", "x86_64")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(error, result.stderr)
                self.assertFalse((self.dir / "out").exists(), "nothing is published")

        link = make_app(self.dir / "link" / "T.app", good, None)
        (link / "Contents" / "MacOS" / "quorvane-shell").symlink_to("/bin/sh")
        result = self.release(link, "--os", "darwin", "--arch", "x86_64")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("holds no executable file", result.stderr)

    def test_target_options_are_checked(self) -> None:
        bundle = make_app(self.dir / "T.app", info_plist())
        for extra, error in [(["--arch", "sparc"], "the architecture 'sparc' is none of"),
                             (["--os", "windows"], "invalid choice: 'windows'")]:
            with self.subTest(extra=extra):
                result = self.release(bundle, *extra)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(error, result.stderr)
        # A Linux package of the same folder is not held to the macOS rule.
        result = self.release(bundle, "--os", "linux", "--arch", "x86_64")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((self.dir / "out" / "tessarine-1.1.0-linux-x86_64.tar.gz").exists())


if __name__ == "__main__":
    unittest.main()
