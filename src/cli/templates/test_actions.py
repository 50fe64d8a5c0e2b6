"""In-process action tests — stdlib unittest, no network, no package index."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from server import hello  # noqa: E402


class TestHello(unittest.TestCase):
    def test_hello_default(self):
        result = hello({})
        self.assertEqual(result["action"], "hello")
        self.assertEqual(result["message"], "hello, world")

    def test_hello_named(self):
        result = hello({"name": "korvel"})
        self.assertEqual(result["message"], "hello, korvel")


if __name__ == "__main__":
    unittest.main()
