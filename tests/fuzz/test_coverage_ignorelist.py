"""The fuzz build's coverage ignore list names files that exist.

An entry that matches nothing leaves its code instrumented without a word
from the compiler, so each one is held against the tree here. Entries name
files, not functions: a renamed function would slip out of the list unseen.
"""
import fnmatch
import pathlib
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
LIST = ROOT / "fuzz" / "coverage_ignorelist.txt"


def entries():
    for number, line in enumerate(LIST.read_text().splitlines(), 1):
        line = line.strip()
        if line and not line.startswith("#"):
            yield number, line


def tree_files():
    for path in ROOT.rglob("*"):
        rel = path.relative_to(ROOT)
        if path.is_file() and not rel.parts[0].startswith(("build", ".")):
            yield "/" + str(rel)


class CoverageIgnoreListTest(unittest.TestCase):
    def test_every_entry_names_files_of_the_tree(self):
        files = list(tree_files())
        for number, entry in entries():
            with self.subTest(line=number, entry=entry):
                kind, _, pattern = entry.partition(":")
                self.assertEqual(kind, "src", "name the file that holds the code, not its functions")
                self.assertTrue(any(fnmatch.fnmatchcase(f, pattern) for f in files),
                                f"{LIST.name}:{number}: {pattern} matches no file")


if __name__ == "__main__":
    unittest.main()
