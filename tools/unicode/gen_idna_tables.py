#!/usr/bin/env python3
"""Generates the Unicode tables behind quorvane::url's UTS #46 processing.

Reads a folder of Unicode data files (IdnaMappingTable.txt, UnicodeData.txt,
DerivedBidiClass.txt, DerivedJoiningType.txt, DerivedCombiningClass.txt,
DerivedGeneralCategory.txt, DerivedNormalizationProps.txt) and writes one C++
source fragment holding:

  - one property record per distinct combination of the code point properties
    the processing asks for (UTS #46 status, bidi class, joining type,
    canonical combining class, whether it is a mark, NFC quick check), found
    through a two-stage table: block number, then position in the block;
  - the UTS #46 mappings of mapped code points, as ranges: a run of code
    points each mapped to one code point at the same distance is one range,
    longer mappings point into a pool of code points;
  - the full canonical decompositions and the canonical compositions that
    NFC makes (Hangul syllables are left to the algorithm).

Only nontransitional processing is served, where the four deviation code
points are kept like valid ones; they are written as valid.

The Unicode license is copied beside the output (from the data folder or the
folder above it), as the tables are derived from Unicode data.

Usage: gen_idna_tables.py DATA_DIR [--output FILE]
"""

import argparse
import pathlib
import re
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_OUTPUT = ROOT / "lib" / "url" / "src" / "generated" / "unicode_tables.inc"
CODE_POINTS = 0x110000

BIDI_CLASSES = ["L", "R", "AL", "EN", "ES", "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON", "LRE", "LRO", "RLE",
                "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"]
BIDI_LONG_NAMES = {"Left_To_Right": "L", "Right_To_Left": "R", "Arabic_Letter": "AL", "European_Terminator": "ET",
                   "Boundary_Neutral": "BN"}
JOINING_TYPES = ["U", "C", "D", "L", "R", "T"]
IDNA_STATUSES = {"valid": "valid", "deviation": "valid", "mapped": "mapped", "ignored": "ignored",
                 "disallowed": "disallowed"}
QUICK_CHECK = {"Y": "yes", "N": "no", "M": "maybe"}


class DataError(Exception):
    pass


def data_lines(path):
    """(first, last, fields) for every data line of a UCD-style file."""
    with open(path, encoding="utf-8") as file:
        for number, raw in enumerate(file, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [field.strip() for field in line.split(";")]
            bounds = fields[0].split("..")
            try:
                first, last = int(bounds[0], 16), int(bounds[-1], 16)
            except ValueError:
                raise DataError(f"{path}:{number}: not a code point or range: {fields[0]!r}") from None
            yield first, last, fields[1:]


def missing_lines(path):
    """(first, last, value) for every '# @missing' line: defaults of code points the file does not list."""
    pattern = re.compile(r"#\s*@missing:\s*([0-9A-Fa-f]+)\.\.([0-9A-Fa-f]+)\s*;\s*(\w+)")
    with open(path, encoding="utf-8") as file:
        for raw in file:
            match = pattern.match(raw)
            if match:
                yield int(match[1], 16), int(match[2], 16), match[3]


def unicode_version(data_dir):
    """The version the IDNA mapping table states; every other file must name the same one."""
    version = None
    with open(data_dir / "IdnaMappingTable.txt", encoding="utf-8") as file:
        for line in file:
            match = re.match(r"#\s*Version:\s*(\S+)", line)
            if match:
                version = match[1]
                break
    if version is None:
        raise DataError("IdnaMappingTable.txt states no version")
    for name in ["DerivedBidiClass", "DerivedJoiningType", "DerivedCombiningClass", "DerivedGeneralCategory",
                 "DerivedNormalizationProps"]:
        with open(data_dir / f"{name}.txt", encoding="utf-8") as file:
            first_line = file.readline().strip()
        if first_line != f"# {name}-{version}.txt":
            raise DataError(f"{name}.txt is not of version {version}: {first_line!r}")
    return version


def idna_table(data_dir):
    """Status of every code point and the mapping of every mapped one."""
    statuses = [None] * CODE_POINTS
    mappings = {}
    for first, last, fields in data_lines(data_dir / "IdnaMappingTable.txt"):
        if fields[0] not in IDNA_STATUSES:
            raise DataError(f"IdnaMappingTable.txt: unknown status {fields[0]!r}")
        status = IDNA_STATUSES[fields[0]]
        for code_point in range(first, last + 1):
            statuses[code_point] = status
            if status == "mapped":
                mappings[code_point] = tuple(int(value, 16) for value in fields[1].split())
    unlisted = [code_point for code_point, status in enumerate(statuses) if status is None]
    if unlisted:
        raise DataError(f"IdnaMappingTable.txt gives no status for U+{unlisted[0]:04X} and {len(unlisted) - 1} more")
    return statuses, mappings


def bidi_classes(data_dir):
    path = data_dir / "DerivedBidiClass.txt"
    classes = ["L"] * CODE_POINTS
    for first, last, value in missing_lines(path):
        if value not in BIDI_LONG_NAMES:
            raise DataError(f"DerivedBidiClass.txt: unknown default {value!r}")
        classes[first:last + 1] = [BIDI_LONG_NAMES[value]] * (last - first + 1)
    for first, last, fields in data_lines(path):
        if fields[0] not in BIDI_CLASSES:
            raise DataError(f"DerivedBidiClass.txt: unknown bidi class {fields[0]!r}")
        classes[first:last + 1] = [fields[0]] * (last - first + 1)
    return classes


def joining_types(data_dir):
    types = ["U"] * CODE_POINTS
    for first, last, fields in data_lines(data_dir / "DerivedJoiningType.txt"):
        if fields[0] not in JOINING_TYPES:
            raise DataError(f"DerivedJoiningType.txt: unknown joining type {fields[0]!r}")
        types[first:last + 1] = [fields[0]] * (last - first + 1)
    return types


def combining_classes(data_dir):
    classes = [0] * CODE_POINTS
    for first, last, fields in data_lines(data_dir / "DerivedCombiningClass.txt"):
        classes[first:last + 1] = [int(fields[0])] * (last - first + 1)
    return classes


def marks(data_dir):
    """Whether each code point has General_Category Mark (Mn, Mc or Me)."""
    is_mark = [False] * CODE_POINTS
    for first, last, fields in data_lines(data_dir / "DerivedGeneralCategory.txt"):
        if fields[0] in ("Mn", "Mc", "Me"):
            is_mark[first:last + 1] = [True] * (last - first + 1)
    return is_mark


def normalization_properties(data_dir):
    """NFC quick check of every code point and the set of Full_Composition_Exclusion ones."""
    quick_check = ["yes"] * CODE_POINTS
    excluded = set()
    for first, last, fields in data_lines(data_dir / "DerivedNormalizationProps.txt"):
        if fields[0] == "NFC_QC":
            quick_check[first:last + 1] = [QUICK_CHECK[fields[1]]] * (last - first + 1)
        elif fields[0] == "Full_Composition_Exclusion":
            excluded.update(range(first, last + 1))
    return quick_check, excluded


def canonical_decompositions(data_dir):
    """One-level canonical decomposition mappings from UnicodeData.txt."""
    decompositions = {}
    with open(data_dir / "UnicodeData.txt", encoding="utf-8") as file:
        for line in file:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 6 or not fields[5] or fields[5].startswith("<"):
                continue
            decompositions[int(fields[0], 16)] = tuple(int(value, 16) for value in fields[5].split())
    return decompositions


def full_decomposition(code_point, decompositions):
    if code_point not in decompositions:
        return (code_point,)
    return tuple(part for piece in decompositions[code_point] for part in full_decomposition(piece, decompositions))


def two_stage(values, block_size):
    """stage1[code point // block_size] is a block number; stage2 holds the blocks, deduplicated."""
    blocks = {}
    stage1 = []
    for start in range(0, len(values), block_size):
        block = tuple(values[start:start + block_size])
        stage1.append(blocks.setdefault(block, len(blocks)))
    stage2 = [value for block in blocks for value in block]
    return stage1, stage2


def integer_type(largest):
    return "std::uint8_t" if largest < 0x100 else "std::uint16_t"


def table_bytes(stage1, stage2):
    return len(stage1) * (1 if max(stage1) < 0x100 else 2) + len(stage2)


def wrapped(items, indent="    ", width=118):
    lines, line = [], indent
    for item in items:
        piece = item + ","
        if len(line) + len(piece) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += piece + " "
    if line.strip():
        lines.append(line.rstrip())
    return "\n".join(lines)


def mapping_ranges(statuses, mappings):
    """Ranges of mapped code points: (first, delta, pool offset, pool length), and the pool.

    A range either maps each code point to the code point `delta` away (pool length 0) or maps
    its single code point to pool[offset : offset + length]."""
    ranges = []
    pool = []
    pool_offsets = {}
    previous = None
    for code_point in range(CODE_POINTS):
        if statuses[code_point] != "mapped":
            previous = None
            continue
        mapping = mappings[code_point]
        if len(mapping) == 1:
            delta = mapping[0] - code_point
            if previous == ("delta", delta):
                continue
            ranges.append((code_point, delta, 0, 0))
            previous = ("delta", delta)
            continue
        if mapping not in pool_offsets:
            pool_offsets[mapping] = len(pool)
            pool.extend(mapping)
        ranges.append((code_point, 0, pool_offsets[mapping], len(mapping)))
        previous = None
    if len(pool) >= 0x10000 or max(length for *_, length in ranges) >= 0x100:
        raise DataError("mapping pool too large for its 16-bit offsets or 8-bit lengths")
    return ranges, pool


def decomposition_tables(decompositions):
    entries, pool = [], []
    for code_point in sorted(decompositions):
        full = full_decomposition(code_point, decompositions)
        entries.append((code_point, len(pool), len(full)))
        pool.extend(full)
    if len(pool) >= 0x10000:
        raise DataError("decomposition pool too large for its 16-bit offsets")
    return entries, pool


def composition_table(decompositions, excluded):
    pairs = []
    for composite, parts in decompositions.items():
        if len(parts) == 2 and composite not in excluded:
            pairs.append((parts[0], parts[1], composite))
    return sorted(pairs)


def generate(data_dir):
    version = unicode_version(data_dir)
    statuses, mappings = idna_table(data_dir)
    bidi = bidi_classes(data_dir)
    joining = joining_types(data_dir)
    ccc = combining_classes(data_dir)
    is_mark = marks(data_dir)
    quick_check, excluded = normalization_properties(data_dir)
    decompositions = canonical_decompositions(data_dir)

    records = {}
    per_code_point = []
    for code_point in range(CODE_POINTS):
        record = (statuses[code_point], bidi[code_point], joining[code_point], ccc[code_point], is_mark[code_point],
                  quick_check[code_point])
        per_code_point.append(records.setdefault(record, len(records)))
    if len(records) > 0x100:
        raise DataError("more than 256 distinct property records: widen the stage-2 entries")
    block_shift = min(range(5, 10), key=lambda shift: table_bytes(*two_stage(per_code_point, 1 << shift)))
    stage1, stage2 = two_stage(per_code_point, 1 << block_shift)

    ranges, mapping_pool = mapping_ranges(statuses, mappings)
    decomposition_entries, decomposition_pool = decomposition_tables(decompositions)
    compositions = composition_table(decompositions, excluded)

    record_lines = [
        f"    {{IdnaStatus::{status}, BidiClass::{bidi_class}, JoiningType::{joining_type}, {combining}, "
        f"{'true' if mark else 'false'}, NfcQuickCheck::{check}}},"
        for status, bidi_class, joining_type, combining, mark, check in records]

    def hex_code_point(value):
        return f"0x{value:X}"

    out = [
        f"// Generated by tools/unicode/gen_idna_tables.py from the Unicode {version} data files. Do not edit:",
        "// regenerate (see tools/unicode/README.md). Derived from Unicode data: see UNICODE-LICENSE beside this file.",
        "// clang-format off",
        "",
        f'inline constexpr char unicode_version[] = "{version}";',
        "",
        "// Distinct property records: {UTS #46 status, bidi class, joining type, canonical combining class,",
        "// General_Category Mark, NFC quick check}.",
        f"inline constexpr CodePointProperties property_records[{len(records)}] = {{",
        *record_lines,
        "};",
        "",
        f"// Record of code point c: property_blocks[property_block_index[c >> {block_shift}] * {1 << block_shift} + "
        f"(c & {(1 << block_shift) - 1})].",
        f"inline constexpr unsigned property_block_shift = {block_shift};",
        f"inline constexpr {integer_type(max(stage1))} property_block_index[{len(stage1)}] = {{",
        wrapped(str(value) for value in stage1),
        "};",
        f"inline constexpr std::uint8_t property_blocks[{len(stage2)}] = {{",
        wrapped(str(value) for value in stage2),
        "};",
        "",
        "// Mapped code points: {first, delta, pool offset, pool length}, sorted. With pool length 0 each code",
        "// point of the range maps to itself plus delta; otherwise the range is one code point, mapped to",
        "// mapping_pool[offset, offset + length). A range ends where the next begins.",
        f"inline constexpr MappingRange mapping_ranges[{len(ranges)}] = {{",
        wrapped(f"{{{hex_code_point(first)},{delta},{offset},{length}}}" for first, delta, offset, length in ranges),
        "};",
        f"inline constexpr char32_t mapping_pool[{len(mapping_pool)}] = {{",
        wrapped(hex_code_point(value) for value in mapping_pool),
        "};",
        "",
        "// Full canonical decompositions: {code point, pool offset, length}, sorted.",
        f"inline constexpr Decomposition decompositions[{len(decomposition_entries)}] = {{",
        wrapped(f"{{{hex_code_point(code_point)},{offset},{length}}}"
                for code_point, offset, length in decomposition_entries),
        "};",
        f"inline constexpr char32_t decomposition_pool[{len(decomposition_pool)}] = {{",
        wrapped(hex_code_point(value) for value in decomposition_pool),
        "};",
        "",
        "// Canonical compositions (primary composites): {first, second, composite}, sorted.",
        f"inline constexpr Composition compositions[{len(compositions)}] = {{",
        wrapped(f"{{{hex_code_point(a)},{hex_code_point(b)},{hex_code_point(c)}}}" for a, b, c in compositions),
        "};",
        "",
    ]
    return "\n".join(out)


def copy_license(data_dir, output_dir):
    for candidate in (data_dir / "LICENSE", data_dir.parent / "LICENSE"):
        if candidate.is_file():
            shutil.copyfile(candidate, output_dir / "UNICODE-LICENSE")
            return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("data_dir", type=pathlib.Path, help="folder holding the Unicode data files")
    parser.add_argument("--output", type=pathlib.Path, default=DEFAULT_OUTPUT, help="file to write")
    arguments = parser.parse_args()
    try:
        text = generate(arguments.data_dir)
    except (OSError, DataError) as error:
        print(f"gen_idna_tables: {error}", file=sys.stderr)
        return 1
    arguments.output.parent.mkdir(parents=True, exist_ok=True)
    arguments.output.write_text(text, encoding="utf-8")
    if not copy_license(arguments.data_dir, arguments.output.parent):
        print(f"gen_idna_tables: no LICENSE in {arguments.data_dir} or above it: copy the Unicode license beside "
              f"{arguments.output} by hand", file=sys.stderr)
        return 1
    print(f"gen_idna_tables: wrote {arguments.output} ({len(text)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
