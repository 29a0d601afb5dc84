"""The --json documents against docs/schema/vantaro.schema.json: every
document the program prints for toc, id, cddb and rip on virtual drives
(clean, with data and pre-emphasis tracks, with lost sectors, with and
without an AccurateRip answer) is valid, and documents that break the
schema's rules are refused, so the schema is not one that takes anything.
Every document carries "schema": 1, and a rip's tracks their AccurateRip
verdict as a structure beside the logged text."""
import copy
import json
import os
import shutil
import struct
import tempfile
import unittest

import jsonschema

from test_vantaro import run_vantaro
from test_vantaro_rip import Server

SCHEMA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "schema",
                           "vantaro.schema.json")
GEN = "gen:tracks=3,len=40,timing=0"


def load_schema():
    with open(SCHEMA_FILE) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def dbar(ar_id, v2_sums):
    """The disc's database file, one response holding the given v2 sums."""
    count, id1, id2, cddb = (int(part, 16) if i else int(part) for i, part in enumerate(ar_id.split("-")))
    path = "/accuraterip/%x/%x/%x/dBAR-%s.bin" % (id1 & 0xF, id1 >> 4 & 0xF, id1 >> 8 & 0xF, ar_id)
    body = struct.pack("<BIII", count, id1, id2, cddb)
    for checksum in v2_sums:
        body += struct.pack("<BII", 7, checksum, 0)
    return path, body


class SchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.validator = load_schema()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vantaro-schema-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def document(self, *args, status=0):
        result = run_vantaro(self.home, *args, "--json", timeout=300)
        self.assertEqual(result.returncode, status, result.stderr)
        document = json.loads(result.stdout)
        self.assertValid(document)
        return document

    def assertValid(self, document):
        errors = [e.message for e in self.validator.iter_errors(document)]
        self.assertEqual(errors, [], json.dumps(document)[:400])
        self.assertEqual(document.get("schema"), 1)

    def rip(self, drive, *args, status=0):
        out = os.path.join(self.home, "out%d" % len(os.listdir(self.home)))
        return self.document("rip", "--drive", drive, "--cddb", "off", "--output", out + "/", *args, status=status)

    def test_toc_and_id_documents(self):
        for drive in ("demo", GEN + ",data=first", GEN + ",data=last,preemph=2"):
            with self.subTest(drive):
                toc = self.document("toc", "--drive", drive)
                ids = self.document("id", "--drive", drive)
                self.assertEqual(dict(toc["ids"], schema=1), ids)

    def test_cddb_documents(self):
        server = Server({})
        try:
            found = self.document("cddb", "--drive", GEN, "--cddb", "online", "--cddb-server", server.address)
        finally:
            server.close()
        self.assertEqual(found["titles"], Server.TITLES)
        self.document("cddb", "--drive", GEN, "--cddb", "off", status=1)

    def test_rip_documents(self):
        cases = [
            ("clean", GEN, ["--no-accuraterip"], 0),
            ("test and copy", GEN, ["--no-accuraterip", "--verify", "--format", "raw"], 0),
            ("a sector replaced by silence", GEN + ",bad=50", ["--no-accuraterip", "--on-error", "silence",
                                                                 "--retries", "1"], 1),
            ("a track stopped at a lost sector", GEN + ",bad=50", ["--no-accuraterip", "--retries", "1"], 1),
            ("a read offset", GEN + ",offset=6", ["--no-accuraterip", "--offset", "6"], 0),
        ]
        for name, drive, args, status in cases:
            with self.subTest(name):
                self.rip(drive, *args, status=status)

    def test_rip_documents_with_accuraterip_answers(self):
        ripped = self.rip(GEN, "--no-accuraterip")
        path, body = dbar(ripped["ids"]["accurateRip"], [int(t["accurateRip"]["v2"], 16) for t in ripped["tracks"]])
        answers = (("accurately ripped (v2, confidence 7)", {path: (200, body)},
                    {"status": "matched", "version": 2, "confidence": 7}),
                   ("disc not in database", {}, {"status": "not-in-database"}))
        for result, replies, verdict in answers:
            with self.subTest(result):
                server = Server(replies)
                try:
                    document = self.rip(GEN, "--accuraterip-server", server.address)
                finally:
                    server.close()
                self.assertEqual([t["accurateRip"]["result"] for t in document["tracks"]], [result] * 3)
                self.assertEqual([t["accurateRip"]["verdict"] for t in document["tracks"]], [verdict] * 3)
        not_asked = ripped["tracks"][0]["accurateRip"]["verdict"]
        self.assertEqual(not_asked["status"], "not-checked")
        self.assertIn("--no-accuraterip", not_asked["reason"])

    def test_documents_that_break_the_rules_are_refused(self):
        ripped = self.rip(GEN, "--no-accuraterip")
        toc = self.document("toc", "--drive", GEN)

        def changed(document, change):
            document = copy.deepcopy(document)
            change(document)
            return document

        def verdict(value):
            return changed(ripped, lambda d: d["tracks"][0]["accurateRip"].update(verdict=value))

        refused = [
            ("a toc without its ids", changed(toc, lambda d: d.pop("ids"))),
            ("a document without its schema version", changed(toc, lambda d: d.pop("schema"))),
            ("a track without its verdict", changed(ripped, lambda d: d["tracks"][0]["accurateRip"].pop("verdict"))),
            ("an unknown member", changed(toc, lambda d: d.update(extra=1))),
            ("schema version 2", dict(toc, schema=2)),
            ("a CRC32 in capitals", changed(ripped, lambda d: d["tracks"][0].update(crc32="ABCDEF01"))),
            ("a failed track without its problem", changed(ripped, lambda d: d["tracks"][0].update(status="error"))),
            ("a problem on a good track", changed(ripped, lambda d: d["tracks"][0].update(problem="x"))),
            ("a track type neither audio nor data", changed(toc, lambda d: d["tracks"][0].update(type="video"))),
            ("matched without confidence", verdict({"status": "matched", "version": 2})),
            ("matched with an offset", verdict({"status": "matched", "version": 2, "confidence": 3, "offset": 6})),
            ("another pressing at our own offset",
             verdict({"status": "other-pressing", "version": 1, "confidence": 3, "offset": 0})),
            ("another pressing beyond the search", verdict({"status": "other-pressing", "version": 2,
                                                            "confidence": 3, "offset": 2941})),
            ("not matched without the submissions", verdict({"status": "not-matched"})),
            ("a version 3", verdict({"status": "matched", "version": 3, "confidence": 1})),
            ("an unknown status", verdict({"status": "maybe"})),
        ]
        for name, document in refused:
            with self.subTest(name):
                self.assertFalse(self.validator.is_valid(document))

        accepted = [
            {"status": "matched", "version": 2, "confidence": 12},
            {"status": "other-pressing", "version": 2, "confidence": 5, "offset": 12},
            {"status": "not-matched", "submissions": 3},
            {"status": "not-in-database"},
            {"status": "not-checked", "reason": "no answer from the server"},
        ]
        for value in accepted:
            with self.subTest(value["status"]):
                self.assertValid(verdict(value))


if __name__ == "__main__":
    unittest.main()
