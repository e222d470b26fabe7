#!/usr/bin/env python3
"""Every file and folder that docs/architecture.md and the README's layout
table name exists: a path (with a slash) from the checkout's root, a bare file
name somewhere in the checkout; every folder of src/ and every top-level
folder appears in the README's layout table.

    docs_names_test.py <source root>
"""
import re
import sys
from pathlib import Path

root = Path(sys.argv[1])
tracked = [p for p in root.rglob("*") if ".git" not in p.parts and not p.parts[len(root.parts)].startswith("build")]
names = {p.name for p in tracked}
problems = []

architecture = (root / "docs/architecture.md").read_text()
for token in sorted(set(re.findall(r"`([A-Za-z0-9_./*-]+\.(?:cpp|hpp|py|md|json|sh|c))`", architecture))):
    if "*" in token:
        continue
    if "/" in token:
        if not (root / token).exists():
            problems.append(f"docs/architecture.md names {token}, which does not exist")
    elif token not in names:
        problems.append(f"docs/architecture.md names {token}, which is nowhere in the checkout")
for folder in sorted(set(re.findall(r"`((?:src|lib|platform|tools|tests)/[A-Za-z0-9_/]*)/?`", architecture))):
    if not (root / folder).exists():
        problems.append(f"docs/architecture.md names the folder {folder}, which does not exist")

readme = (root / "README.md").read_text()
layout = readme.split("## Layout", 1)[1].split("\n## ", 1)[0] if "## Layout" in readme else ""
listed = set(re.findall(r"`([A-Za-z0-9_./-]+)/`", layout))
for folder in sorted(p for p in root.iterdir() if p.is_dir() and not p.name.startswith((".", "build"))):
    if folder.name not in listed and not any(item.startswith(folder.name + "/") for item in listed):
        problems.append(f"the README's layout table does not name the folder {folder.name}/")
for folder in sorted(p for p in (root / "src").rglob("*") if p.is_dir()):
    relative = folder.relative_to(root).as_posix()
    if relative not in listed:
        problems.append(f"the README's layout table does not name {relative}/")

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
