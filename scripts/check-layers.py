#!/usr/bin/env python3
"""Checks that every project include points down the layer order.

Each top-level folder is a layer and may include only from the layers its
row names (and from itself). An include that reaches a layer not named is
reported with its file and line, and the check exits 1.

Usage: check-layers.py [ROOT]   (default: the tree this script lives in)
"""
import pathlib
import re
import sys

# Bottom up. The program reaches the component only through its published
# interface and the automation runtime, never through the layers beneath it.
ALLOWED = {
    "platform": {"platform"},
    "automation": {"platform"},
    "sim": {"platform"},
    "device": {"platform"},
    "interface": {"automation", "platform"},
    "core": {"interface", "device", "automation", "platform"},
    "extract": {"core", "interface", "device", "automation", "platform"},
    "metadata": {"core", "interface", "device", "automation", "platform"},
    "component": {"extract", "metadata", "core", "interface", "device", "automation", "platform"},
    "tools": {"interface", "sim", "device", "automation", "platform"},
    "python": {"interface", "automation", "platform"},
    # The published host header (cmake/include/kestvantaro/host.h).
    "cmake": {"interface", "automation"},
}
# Folders that sit outside the layers and may include any of them.
UNCHECKED = {"tests", "fuzz", "bench", "examples", "docs", "scripts", "build", "out"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".c"}


def violations(root: pathlib.Path):
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = path.relative_to(root)
        layer = rel.parts[0]
        if layer in UNCHECKED or layer.startswith(("build", ".")) or len(rel.parts) < 2:
            continue
        allowed = ALLOWED.get(layer)
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target == layer or target not in ALLOWED:
                continue
            if allowed is None:
                yield f"{rel}:{number}: folder '{layer}' is not a known layer (add it to the layer table)"
                break
            if target not in allowed:
                yield f"{rel}:{number}: '{layer}' may not include from '{target}' ({line.strip()})"


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(violations(root))
    for message in found:
        print(message)
    if found:
        print(f"{len(found)} include(s) point up or across the layer order")
        return 1
    print("layer order kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
