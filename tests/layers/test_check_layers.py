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

    def test_includes_of_the_tree_in_any_spelling_are_checked(self):
        cases = [
            # (file, text, message or None when it passes)
            ("core/a.cpp", "#include <extract/stream_state.h>\n",
             "core/a.cpp:1: 'core' may not include from 'extract'"),
            ("core/sub/b.cpp", '#include "../../extract/reader.h"\n',
             "core/sub/b.cpp:1: 'core' may not include from 'extract'"),
            ("core/sub/c.cpp", '#include "../errors.h"\n#include "../../device/drive_list.h"\n', None),
            ("core/d.cpp", '#include <gtest/gtest.h>\n#include <sys/ioctl.h>\n', None),
            ("core/e.cpp", '#include "../../outside.h"\n',
             "core/e.cpp:1: include leaves the tree"),
            ("tools/vantaro/f.cpp", '#include "rip/writer.h"\n', None),
        ]
        for name, text, message in cases:
            with self.subTest(name=name):
                root = self.make_tree({name: text, "extract/reader.h": "", "core/errors.h": "",
                                       "tools/vantaro/rip/writer.h": ""})
                result = run_check(root)
                if message is None:
                    self.assertEqual(result.returncode, 0, result.stdout)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(message, result.stdout)

    def test_an_include_of_a_folder_missing_from_the_table_fails(self):
        root = self.make_tree({
            "core/a.cpp": '#include "core/b.h"\n#include "tests/core/helper.h"\n',
            "extract/c.cpp": '#include "newfolder/thing.h"\n',
            "tests/core/helper.h": "",
        })
        result = run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("core/a.cpp:2: 'core' includes from 'tests', which is not in the layer table",
                      result.stdout)
        self.assertIn("extract/c.cpp:1: 'extract' includes from 'newfolder', which is not in the layer table",
                      result.stdout)
        self.assertNotIn("core/a.cpp:1", result.stdout)

    def test_the_virtual_platform_is_for_tests_only(self):
        root = self.make_tree({
            "sim/drive.cpp": '#include "platform/clock.h"\n#include "platform/virtual/test_platform.h"\n',
            "platform/virtual/test_platform.cpp": '#include "platform/virtual/test_platform.h"\n',
            "tests/sim/drive_test.cpp": '#include "platform/virtual/test_platform.h"\n',
        })
        result = run_check(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("sim/drive.cpp:2: 'sim' may not include 'platform/virtual'", result.stdout)
        self.assertNotIn("sim/drive.cpp:1", result.stdout)
        self.assertNotIn("platform/virtual/test_platform.cpp", result.stdout)

    def test_link_edges_follow_the_table(self):
        root = self.make_tree({
            "core/CMakeLists.txt": (
                "add_library(kv_core STATIC state.cpp)\n"
                "target_link_libraries(kv_core PUBLIC kv_device\n"
                "  PRIVATE kv_extract Threads::Threads)\n"),
            "device/CMakeLists.txt": "add_library(kv_device STATIC x.cpp)\ntarget_link_libraries(kv_device PUBLIC kv_platform)\n",
            "platform/CMakeLists.txt": "add_library(kv_platform SHARED p.cpp)\n",
            "extract/CMakeLists.txt": "add_library(kv_extract STATIC e.cpp)\ntarget_link_libraries(kv_extract PUBLIC kv_core)\n",
            "sim/CMakeLists.txt": "add_library(kv_sim SHARED s.cpp)\ntarget_link_libraries(kv_sim PUBLIC kv_test_helpers)\n",
            "tests/CMakeLists.txt": "add_library(kv_test_helpers STATIC h.cpp)\ntarget_link_libraries(kv_test_helpers kv_extract)\n",
        })
        result = run_check(root)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("core/CMakeLists.txt:3: 'core' may not link 'kv_extract' of 'extract'", result.stdout)
        self.assertIn("sim/CMakeLists.txt:2: 'sim' may not link 'kv_test_helpers' of 'tests', "
                      "which is not in the layer table", result.stdout)
        for allowed in ("core/CMakeLists.txt:2", "device/CMakeLists.txt", "extract/CMakeLists.txt",
                        "tests/CMakeLists.txt"):
            self.assertNotIn(allowed, result.stdout)


if __name__ == "__main__":
    unittest.main()
