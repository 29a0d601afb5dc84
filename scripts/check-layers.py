#!/usr/bin/env python3
"""Checks that every project include and link points down the layer order.

Each top-level folder is a layer and may include and link only from the
layers its row names (and from itself). Includes of the tree are checked in
every spelling ("dir/x.h", <dir/x.h>, "../x.h"); an include of a folder that
has no row fails too, as does an include of a folder kept for the tests
(PRIVATE). Link edges are the target_link_libraries of the tree's CMake
files, each target belonging to the folder whose CMake file adds it.
Everything found is reported with its file and line, and the check exits 1.

Usage: check-layers.py [ROOT]   (default: the tree this script lives in)
"""
import os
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
    # A host like any other: the published header and the host target
    # (cmake); the device layer, as tools have it, for its own TOC reads.
    "python": {"cmake", "interface", "device", "automation", "platform"},
    # The published host header (cmake/include/kestvantaro/host.h) and the
    # host's CMake target, which also carries the platform and the virtual
    # drives (KV_DRIVES) as the programs do.
    "cmake": {"interface", "automation", "platform", "sim"},
}
# Folders that sit outside the layers and may include any of them.
UNCHECKED = {"tests", "fuzz", "bench", "examples", "docs", "scripts", "build", "out"}

# Folders of a layer that only the folder itself and the unchecked ones
# (tests, fuzzing, benchmarks) may include: layers ask for what they need
# through the platform's interfaces.
PRIVATE = {"platform/virtual": "the tests' stand-ins; ask through the platform's interfaces"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = {".h", ".hpp", ".cpp", ".cc", ".c"}
CMAKE_COMMAND = re.compile(r"\b(add_library|add_executable|pybind11_add_module|target_link_libraries)\s*\(",
                           re.IGNORECASE)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE",
                 "LINK_INTERFACE_LIBRARIES", "DEBUG", "OPTIMIZED", "GENERAL"}
TARGET_NAME = re.compile(r"[A-Za-z0-9_.+-]+")


def skipped(rel: pathlib.PurePath) -> bool:
    return rel.parts[0].startswith(("build", ".")) or rel.parts[0] == "out"


def checked(layer: str) -> bool:
    # A row in the table wins over the list of folders outside the layers.
    return layer in ALLOWED or layer not in UNCHECKED


def tree_files(root: pathlib.Path, wanted):
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root)
        if len(rel.parts) < 2 or skipped(rel) or not wanted(path) or not path.is_file():
            continue
        yield path, rel


def resolve(root: pathlib.Path, folders, rel: pathlib.Path, bracket: str, spelled: str):
    """The tree path an include names, None when it is not the tree's, or
    an error text."""
    first = spelled.split("/", 1)[0]
    if bracket == "<":
        return pathlib.PurePosixPath(spelled) if first in folders or first in ALLOWED else None
    # The compiler looks beside the including file first.
    beside = os.path.normpath(os.path.join(str(rel.parent), spelled))
    if spelled.startswith("../") or "/../" in spelled or (root / beside).is_file():
        if beside == ".." or beside.startswith("../"):
            return "include leaves the tree"
        return pathlib.PurePosixPath(beside)
    return pathlib.PurePosixPath(spelled) if "/" in spelled else None


def private_folder(target: pathlib.PurePosixPath):
    for folder in PRIVATE:
        if str(target).startswith(folder + "/"):
            return folder
    return None


def include_violations(root: pathlib.Path):
    folders = {p.name for p in root.iterdir() if p.is_dir()}
    for path, rel in tree_files(root, lambda p: p.suffix in SOURCES):
        layer = rel.parts[0]
        if not checked(layer):
            continue
        allowed = ALLOWED.get(layer)
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = resolve(root, folders, rel, match.group(1), match.group(2))
            if target is None:
                continue
            where = f"{rel}:{number}"
            if isinstance(target, str):
                yield f"{where}: {target} ({line.strip()})"
                continue
            folder = target.parts[0]
            if allowed is None:
                if folder in ALLOWED:
                    yield f"{where}: folder '{layer}' is not a known layer (add it to the layer table)"
                    break
                continue
            hidden = private_folder(target)
            if hidden and not str(rel).startswith(hidden + "/"):
                yield f"{where}: '{layer}' may not include '{hidden}', {PRIVATE[hidden]} ({line.strip()})"
            elif folder == layer:
                continue
            elif folder not in ALLOWED:
                yield (f"{where}: '{layer}' includes from '{folder}', which is not in the layer table "
                       f"({line.strip()})")
            elif folder not in allowed:
                yield f"{where}: '{layer}' may not include from '{folder}' ({line.strip()})"


def cmake_commands(path: pathlib.Path):
    """(command, [(argument, line)]) of each command the check reads."""
    text = "\n".join(line.split("#", 1)[0] for line in path.read_text(errors="replace").splitlines())
    for match in CMAKE_COMMAND.finditer(text):
        close = text.find(")", match.end())
        if close < 0:
            continue
        arguments = []
        line = text.count("\n", 0, match.end()) + 1
        for piece in re.split(r"(\s+)", text[match.end():close]):
            if piece.isspace():
                line += piece.count("\n")
            elif piece:
                arguments.append((piece, line))
        yield match.group(1).lower(), arguments


def link_violations(root: pathlib.Path):
    cmake_files = list(tree_files(root, lambda p: p.name == "CMakeLists.txt" or p.suffix == ".cmake"))
    owner = {}
    for path, rel in cmake_files:
        for command, arguments in cmake_commands(path):
            if command != "target_link_libraries" and arguments and "$" not in arguments[0][0]:
                owner[arguments[0][0]] = rel.parts[0]
    for path, rel in cmake_files:
        layer = rel.parts[0]
        if not checked(layer):
            continue
        allowed = ALLOWED.get(layer)
        for number, name, folder in link_edges(path, owner):
            if folder == layer:
                continue
            where = f"{rel}:{number}"
            if allowed is None:
                yield f"{where}: folder '{layer}' is not a known layer (add it to the layer table)"
                break
            if folder not in ALLOWED:
                yield f"{where}: '{layer}' may not link '{name}' of '{folder}', which is not in the layer table"
            elif folder not in allowed:
                yield f"{where}: '{layer}' may not link '{name}' of '{folder}'"


def link_edges(path: pathlib.Path, owner):
    """(line, target, its folder) of each tree target a CMake file links."""
    for command, arguments in cmake_commands(path):
        if command != "target_link_libraries" or not arguments:
            continue
        for argument, number in arguments[1:]:
            if argument.startswith("${") or argument.upper() in LINK_KEYWORDS:
                continue
            for name in TARGET_NAME.findall(argument):
                if name in owner:
                    yield number, name, owner[name]


def violations(root: pathlib.Path):
    yield from include_violations(root)
    yield from link_violations(root)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(violations(root))
    for message in found:
        print(message)
    if found:
        print(f"{len(found)} include(s) or link(s) point up or across the layer order")
        return 1
    print("layer order kept")
    return 0


if __name__ == "__main__":
    sys.exit(main())
