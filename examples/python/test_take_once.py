#!/usr/bin/env python3
"""The Python example against an installation, through a virtual microphone:
    python3 test_take_once.py LIBDIR DATA_FOLDER"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import take_once  # noqa: E402

LIBDIR, DATA = sys.argv[1], sys.argv[2]


class TakeOnce(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        spoken = os.path.join(cls.folder.name, "spoken.wav")
        cls.take = os.path.join(cls.folder.name, "water.wav")
        subprocess.run(["espeak-ng", "-v", "en-gb", "-w", spoken, "water"], check=True)
        # The endpointer learns the noise floor from the first 250 ms.
        subprocess.run(["sox", spoken, cls.take, "pad", "0.6", "0.6"], check=True)
        os.environ["AURALIS_VIRTUAL_MIC"] = cls.take
        cls.lib = take_once.load_auralis(os.path.join(LIBDIR, "libauralis.so.1"))

    @classmethod
    def tearDownClass(cls):
        cls.lib.asrReset()
        cls.folder.cleanup()

    def test_buffers_hold_259_units_and_their_terminator(self):
        for text in ["", "water", "é中", "x" * 400]:
            buffer = take_once.to_buffer(text)
            self.assertEqual(len(buffer), 260)
            self.assertEqual(take_once.from_buffer(buffer), text[:259])

    def test_take_is_recognised_and_drawn(self):
        result = take_once.take_once(self.lib, DATA, "water")
        self.assertIsNotNone(result)
        self.assertEqual(result["text"], "water")
        self.assertTrue(result["matched"])
        self.assertGreater(result["score"], 0)
        self.assertTrue(os.path.isfile(result["picture"]), result["picture"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
