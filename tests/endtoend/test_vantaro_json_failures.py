"""End-to-end tests of --json when a command fails before its document: a
document with the error goes to stdout (a script reading stdout learns why,
instead of finding it empty), valid against docs/schema/vantaro.schema.json;
a command that prints its own document on failure keeps it."""
import json
import shutil
import tempfile
import unittest

from test_vantaro import run_vantaro
from test_vantaro_schema import GEN, load_schema


class JsonFailureTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vantaro-json-failures-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def test_a_failure_gives_a_document_with_the_error(self):
        validator = load_schema()
        cases = [  # command words, exit status, what the error says
            (["toc", "--drive", "empty"], 3, "no disc"),
            (["id", "--drive", "empty"], 3, "no disc"),
            (["rip", "--drive", GEN, "--track", "9", "--output", self.home + "/out/", "--cddb", "off",
              "--no-accuraterip"], 2, "the disc has 3 audio tracks"),
        ]
        for words, status, error in cases:
            with self.subTest(" ".join(words[:3])):
                result = run_vantaro(self.home, *words, "--json", timeout=300)
                self.assertEqual(result.returncode, status, result.stderr)
                document = json.loads(result.stdout)
                self.assertEqual([e.message for e in validator.iter_errors(document)], [])
                self.assertEqual(document["command"], words[0])
                self.assertEqual(document["exitStatus"], status)
                self.assertIn(error, document["error"])
                self.assertIn(document["error"], result.stderr)

    def test_a_rip_with_failed_tracks_keeps_its_own_document(self):
        result = run_vantaro(self.home, "rip", "--drive", GEN + ",bad=50", "--retries", "1", "--output",
                             self.home + "/out/", "--cddb", "off", "--no-accuraterip", "--json", timeout=300)
        self.assertEqual(result.returncode, 1, result.stderr)
        document = json.loads(result.stdout)
        self.assertIn("tracks", document)
        self.assertNotIn("error", document)


if __name__ == "__main__":
    unittest.main()
