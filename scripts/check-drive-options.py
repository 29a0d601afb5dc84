#!/usr/bin/env python3
"""Checks that README.md's virtual-drive tables name every drive-spec option.

The options are the keys of the handler table in sim/drive_spec.cpp; each must
appear as `KEY=`, `KEY[` or `KEY` in the "Virtual drives" section. A missing
one is reported by name and the check exits 1.

Usage: check-drive-options.py [ROOT]   (default: the tree this script lives in)
"""
import pathlib
import re
import sys


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    source = (root / "sim" / "drive_spec.cpp").read_text()
    table = re.search(r"kOptions\[\] = \{(.*?)\n\};", source, re.S)
    if table is None:
        print("sim/drive_spec.cpp: no option table kOptions[] found")
        return 1
    keys = re.findall(r'^\s*\{"([a-z][a-z0-9]*)",', table.group(1), re.M)
    readme = (root / "README.md").read_text()
    start = readme.find("## Virtual drives")
    end = readme.find("\n## ", start + 1)
    section = readme[start:end if end != -1 else len(readme)]
    documented = set(re.findall(r"`([a-z][a-z0-9]*)(?:=|\[|`)", section))
    missing = [key for key in keys if key not in documented]
    for key in missing:
        print(f"README.md, Virtual drives: option '{key}' of sim/drive_spec.cpp is not documented")
    if not keys:
        print("sim/drive_spec.cpp: the option table names no options")
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
