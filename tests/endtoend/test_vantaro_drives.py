"""End-to-end tests of the drive's identity: `drives --json` lists each
drive with its vendor, product and revision as separate fields (the table's
columns), valid against the schema, and a rip's log and JSON carry the same
three fields, not the component's whole drive name in the vendor field."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from test_vantaro import VANTARO, isolated_env, run_vantaro
from test_vantaro_schema import GEN, load_schema


class DrivesTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vantaro-drives-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def drives(self, *args, specs):
        env = dict(isolated_env(self.home), KV_DRIVES=";".join(specs))
        return subprocess.run([VANTARO, "drives", *args], env=env, capture_output=True, text=True, timeout=120)

    def test_drives_json_lists_each_drive_with_its_fields(self):
        table = self.drives(specs=["demo", GEN])
        document = json.loads(self.drives("--json", specs=["demo", GEN]).stdout)
        self.assertEqual([e.message for e in load_schema().iter_errors(document)], [])
        self.assertEqual([d["number"] for d in document["drives"]], [1, 2])
        # The same texts as the table's columns, each in its own field.
        for drive in document["drives"]:
            row = "%(vendor)s" % drive
            self.assertIn(row, table.stdout)
            self.assertTrue(drive["product"] and drive["product"] not in drive["vendor"], drive)
        none = json.loads(self.drives("--json", specs=[]).stdout)
        self.assertEqual(none["drives"], [])

    def test_a_rip_names_vendor_product_and_revision_apart(self):
        listed = json.loads(self.drives("--json", specs=[GEN]).stdout)["drives"][0]
        out = os.path.join(self.home, "out")
        result = run_vantaro(self.home, "rip", "--drive", GEN, "--output", out + "/", "--cddb", "off",
                             "--no-accuraterip", "--json", timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        drive = json.loads(result.stdout)["drive"]
        self.assertEqual(drive, {k: listed[k] for k in ("vendor", "product", "revision")})
        with open(os.path.join(out, "disc.log")) as f:
            self.assertIn("Drive: %(vendor)s %(product)s %(revision)s\n" % drive, f.read())


if __name__ == "__main__":
    unittest.main()
