#!/usr/bin/env python3
"""tools/renumber_trace.py on a small tree of its own."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[3] / "tools" / "renumber_trace.py"


class RenumberTraceTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.scratch.name)
        self.write("src/ui/window.cpp", "void W() { TW_TRACE(0); }\n")
        self.write("src/core/b.cpp", "void B() {\n  TW_TRACE(7);\n}\n// TW_TRACE(0) named in a comment\n")
        self.write("src/core/a.h", "inline void A() { TW_TRACE(7); }\nvoid C() { TW_TRACE(1500); }\n")
        self.write("src/registry/hive_model.cpp", "void M() { TW_TRACE(0); }\n")
        self.write("src/platform/host/x.cpp", "void P() { TW_TRACE(0); }\n")

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, name, text):
        path = self.root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def read(self, name):
        return (self.root / name).read_text()

    def run_script(self, *args):
        return subprocess.run([sys.executable, str(SCRIPT), "--root", str(self.root), *args],
                              capture_output=True, text=True)

    def test_check_names_every_zero_duplicate_and_number_too_large(self):
        result = self.run_script("--check")
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/ui/window.cpp:1: TW_TRACE(0)", result.stderr)
        self.assertIn("src/core/b.cpp:2: TW_TRACE(7) is also used at src/core/a.h:1", result.stderr)
        self.assertIn("TW_TRACE(1500) is not below 1000", result.stderr)
        problems = [line for line in result.stderr.splitlines() if line.startswith("src/")]
        self.assertEqual(len(problems), 3, "comments, the regf model and the platform do not count")

    def test_renumbering_follows_folder_then_file_order_and_passes_the_check(self):
        self.assertEqual(self.run_script().returncode, 0)
        self.assertIn("TW_TRACE(1); }\nvoid C() { TW_TRACE(2); }", self.read("src/core/a.h"))
        self.assertIn("TW_TRACE(3);", self.read("src/core/b.cpp"))
        self.assertIn("// TW_TRACE(0) named in a comment", self.read("src/core/b.cpp"))
        self.assertIn("TW_TRACE(4);", self.read("src/ui/window.cpp"))
        self.assertIn("TW_TRACE(0);", self.read("src/registry/hive_model.cpp"))
        self.assertEqual(self.run_script("--check").returncode, 0)

    def test_only_gives_new_numbers_above_those_in_use_and_leaves_the_rest(self):
        self.write("src/core/a.h", "inline void A() { TW_TRACE(40); }\n")
        result = self.run_script("--only", "src/ui/window.cpp")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("TW_TRACE(41);", self.read("src/ui/window.cpp"))
        self.assertIn("TW_TRACE(7);", self.read("src/core/b.cpp"))


if __name__ == "__main__":
    unittest.main()
