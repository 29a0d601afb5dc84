"""End-to-end tests of the program while another process holds the registry
store's lock: commands that only read the registration go on; whatever must
write fails with a message naming the process that holds the lock now.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = os.environ.get("KV_BIN_DIR", os.path.join(os.path.dirname(__file__), "../../build/asan/bin"))
VANTARO = os.path.join(BIN, "vantaro")

# Takes the lock, says so, and keeps it until its standard input closes. It
# writes nothing into the lock file, which keeps the pid of the last writer.
HOLDER = """
import fcntl, sys
lock = open(sys.argv[1], "a")
fcntl.flock(lock, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


class HeldRegistryLockTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vantaro-lock-")
        self.store = os.path.join(self.home, "registry.txt")
        self.env = dict(os.environ)
        self.env.update({
            "KV_STATE_DIR": os.path.join(self.home, "state"),
            "KV_REGISTRY_FILE": self.store,
            "KV_WINDOWS_DIR": os.path.join(self.home, "windows"),
            "KV_DRIVES": "",
            # No way out to the web: the public metadata services are never asked.
            "http_proxy": "http://127.0.0.1:9",
            "https_proxy": "http://127.0.0.1:9",
            "no_proxy": "127.0.0.1,localhost",
            "KV_LOCK_WAIT_MS": "300",
        })

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def vantaro(self, *args):
        return subprocess.run([VANTARO, *args], env=self.env, capture_output=True, text=True, timeout=120)

    def hold_lock(self):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, self.store + ".lock"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    def registered(self):
        first = self.vantaro("id", "--drive", "demo")
        self.assertEqual(first.returncode, 0, first.stderr)
        with open(self.store, "rb") as f:
            return first.stdout, f.read()

    def test_read_only_commands_go_on_while_the_lock_is_held(self):
        disc_id, store_before = self.registered()
        self.hold_lock()
        for args, expected in [(["id"], disc_id), (["toc"], "CDDB disc id: " + disc_id),
                               (["drives"], "Virtual CD-ROM")]:
            with self.subTest(args=args):
                result = self.vantaro(*args, "--drive", "demo")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(expected, result.stdout)
                self.assertNotIn("cannot register", result.stderr)
                self.assertNotIn(".lock", result.stderr)
        with open(self.store, "rb") as f:
            self.assertEqual(f.read(), store_before)

    def test_a_write_names_the_process_that_holds_the_lock_now(self):
        _, store_before = self.registered()
        with open(self.store + ".lock", "w") as f:
            f.write("424242\n")  # what a writer that has since ended may leave
        holder = self.hold_lock()
        result = self.vantaro("log", "Extended")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(self.store + ".lock is held by process %d;" % holder.pid, result.stderr)
        self.assertNotIn("424242", result.stderr)
        with open(self.store, "rb") as f:
            self.assertEqual(f.read(), store_before)

    def test_registration_on_a_fresh_store_names_the_holder(self):
        holder = self.hold_lock()
        result = self.vantaro("id", "--drive", "demo")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("cannot register", result.stderr)
        self.assertIn("is held by process %d;" % holder.pid, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.exists(self.store))


if __name__ == "__main__":
    unittest.main()
