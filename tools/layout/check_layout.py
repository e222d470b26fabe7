#!/usr/bin/env python3
"""The core's dependency picture, read from the includes, checked against its layers.

Every folder of src/ may include only the folders listed for it below (and
itself); the listing is a layered picture, so no cycle is possible once the
includes keep to it. Prints the picture (folder -> folders it includes, with
the number of include lines) and exits 1 on any include that goes up a layer
or sideways, or on a file of src/ outside the known folders.

    tools/layout/check_layout.py [<source root>]
"""
import re
import sys
from collections import defaultdict
from pathlib import Path

# Bottom to top. A folder may include the folders named here, nothing else of src/.
ALLOWED = {
    "access": set(),
    "install": set(),
    "access/compiler": {"access"},
    "config": {"access"},
    "shell": {"config", "access"},
    "update": {"shell", "config", "access", "install"},
    "page": {"shell", "config", "access"},
    "menu": {"shell", "config", "access", "update"},
    ".": {"shell", "config", "access", "page", "menu", "update", "install"},  # the composition root
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path: Path, src: Path) -> str:
    relative = path.parent.relative_to(src).as_posix()
    return relative if relative else "."


def included_folder(target: str) -> str | None:
    """The src/ folder an include names, or None for a library or a sibling file."""
    parts = target.split("/")
    if len(parts) < 2:
        return None
    for depth in (2, 1):
        candidate = "/".join(parts[:depth])
        if candidate in ALLOWED and len(parts) > depth:
            return candidate
    return None


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
    src = root / "src"
    edges: dict[str, dict[str, int]] = defaultdict(lambda: defaultdict(int))
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp"):
            continue
        folder = folder_of(path, src)
        if folder not in ALLOWED:
            problems.append(f"{path.relative_to(root)}: lies in src/{folder}, which has no place in the layers")
            continue
        for target in INCLUDE.findall(path.read_text()):
            used = included_folder(target)
            if used is None or used == folder:
                continue
            edges[folder][used] += 1
            if used not in ALLOWED[folder]:
                problems.append(f"{path.relative_to(root)}: includes {target}, but src/{folder} may not use src/{used}")
    print("the core's include picture (folder -> folders it includes: include lines)")
    for folder in ALLOWED:
        uses = ", ".join(f"{used}: {count}" for used, count in sorted(edges[folder].items())) or "nothing"
        print(f"  {folder:16} -> {uses}")
    for problem in problems:
        print("layout: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
