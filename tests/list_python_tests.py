#!/usr/bin/env python3
"""Prints MODULE.Class.test_name for every unittest test method of a module file,
one per line, so the build can give each its own ctest entry."""
import ast
import pathlib
import sys

for path in sys.argv[1:]:
    source = pathlib.Path(path)
    tree = ast.parse(source.read_text(), str(source))
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and item.name.startswith("test"):
                    print(f"{source.stem}.{node.name}.{item.name}")
