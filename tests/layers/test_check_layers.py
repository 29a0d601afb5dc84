"""The layer check finds an include that points up the layer order."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


class LayerCheckTest(unittest.TestCase):
    def make_tree(self, files):
        root = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        return root

    def test_downward_includes_pass(self):
        root = self.make_tree({
            "core/state.h": '#include "device/drive_list.h"\n#include "core/other.h"\n',
            "component/object.cpp": '#include "extract/streaming.h"\n#include "metadata/lookup.h"\n',
            "tests/core/state_test.cpp": '#include "component/object.h"\n',
        })
        result = run_check(root)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_upward_and_sideways_includes_are_named(self):
        root = self.make_tree({
            "core/state.h": '#pragma once\n#include "extract/stream_state.h"\n',
            "extract/reader.cpp": '#include "metadata/lookup.h"\n',
            "tools/vantaro/main.cpp": '#include "core/component_core.h"\n',
        })
        result = run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("core/state.h:2: 'core' may not include from 'extract'", result.stdout)
        self.assertIn("extract/reader.cpp:1: 'extract' may not include from 'metadata'", result.stdout)
        self.assertIn("tools/vantaro/main.cpp:1: 'tools' may not include from 'core'", result.stdout)

    def test_an_unknown_folder_must_be_placed_in_the_order(self):
        root = self.make_tree({"newlayer/x.cpp": '#include "core/errors.h"\n'})
        result = run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("newlayer/x.cpp:1: folder 'newlayer' is not a known layer", result.stdout)


if __name__ == "__main__":
    unittest.main()
