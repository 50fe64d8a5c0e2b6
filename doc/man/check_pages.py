#!/usr/bin/env python3
"""Checks the built man pages against the built korvel.

Each page must render with `groff -man -ww -z` without a warning, have the
sections a user looks for, and list in OPTIONS exactly the flags that the
program's own usage text for that verb lists (the help request aside, which
a usage text does not always name, but which every page must document). A
flag whose usage text names an environment fallback must name it on the page
too, under the flag and under ENVIRONMENT.

    check_pages.py --korvel build/src/cli/korvel --pages build/doc/man
"""
import argparse
import os
import re
import subprocess
import sys
import unittest

# page -> the arguments that make korvel print that verb's usage text, and
# the stream it goes to.
PAGES = [
    ("korvel", ["help"], "stdout"),
    ("korvel-init", ["init", "-h"], "stdout"),
    ("korvel-dev", ["dev", "-h"], "stderr"),
    ("korvel-invoke", ["invoke", "-h"], "stdout"),
    ("korvel-check", ["check", "-h"], "stderr"),
]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
            "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"]
HELP = {"h", "help"}
FLAG = re.compile(r"(?<![\w-])--?([a-z][a-z0-9-]*)")

ARGS = None


def usage_text(args, stream):
    r = subprocess.run([ARGS.korvel] + args, capture_output=True, text=True,
                       timeout=30)
    return r.stdout if stream == "stdout" else r.stderr


def usage_flags(text):
    """Flags named in a usage text, with the help text of each flag where
    the text is in the flag parser's layout ("  -name type" then a line
    starting with a tab)."""
    flags, helps = set(), {}
    last = None
    for line in text.splitlines():
        if line.lstrip(" ").startswith("\t"):
            if last:
                helps[last] = helps.get(last, "") + line
            continue
        found = FLAG.findall(line)
        flags.update(found)
        last = found[0] if line.startswith("  -") and found else None
    return flags, helps


def roff_text(line):
    """Plain text of one roff line: escaped dashes and fonts undone."""
    line = line.replace("\\-", "-").replace("\\e", "\\")
    line = re.sub(r"\\f[BIRP]", "", line)
    line = re.sub(r"^\.(B|I|BR|BI|IR|RB|IB|RI)\s+", "", line)
    return line.replace('"', "")


def sections(page):
    out, name = {}, None
    for line in page.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            out[name] = []
        elif name:
            out[name].append(line)
    return out


def option_entries(lines):
    """Tag -> the entry's body, for each .TP entry of OPTIONS."""
    entries, i = {}, 0
    while i < len(lines):
        if lines[i].startswith(".TP") and i + 1 < len(lines):
            tag = roff_text(lines[i + 1])
            body = []
            i += 2
            while i < len(lines) and not lines[i].startswith((".TP", ".PP", ".SH")):
                body.append(roff_text(lines[i]))
                i += 1
            entries[tag] = " ".join(body)
            continue
        i += 1
    return entries


class ManPages(unittest.TestCase):
    def page(self, name):
        with open(os.path.join(ARGS.pages, name + ".1"), encoding="utf-8") as f:
            return f.read()

    def test_render_without_warnings(self):
        for name, _, _ in PAGES:
            with self.subTest(page=name):
                path = os.path.join(ARGS.pages, name + ".1")
                r = subprocess.run(["groff", "-man", "-ww", "-z", path],
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "", "groff warned")

    def test_sections(self):
        for name, _, _ in PAGES:
            with self.subTest(page=name):
                have = [s for s in sections(self.page(name)) if s in SECTIONS]
                self.assertEqual(have, SECTIONS)  # all of them, in this order

    def test_options_are_the_usage_flags(self):
        for name, args, stream in PAGES:
            with self.subTest(page=name):
                text = usage_text(args, stream)
                want, helps = usage_flags(text)
                self.assertTrue(want - HELP, "no flags in usage text:\n" + text)
                entries = option_entries(sections(self.page(name))["OPTIONS"])
                have = set()
                for tag in entries:
                    have.update(FLAG.findall(tag))
                self.assertEqual(have - HELP, want - HELP,
                                 "OPTIONS differ from the usage text:\n" + text)
                self.assertTrue(have & HELP, "the help request is not documented")

                # Environment fallbacks named in the usage text.
                env_section = " ".join(roff_text(l) for l in sections(self.page(name))["ENVIRONMENT"])
                for flag, help_text in helps.items():
                    for var in re.findall(r"\$([A-Z][A-Z0-9_]*)", help_text):
                        entry = " ".join(body for tag, body in entries.items()
                                         if flag in FLAG.findall(tag))
                        self.assertIn(var, entry, f"--{flag} does not name ${var}")
                        self.assertIn(var, env_section, f"ENVIRONMENT does not name {var}")

    def test_see_also_names_every_page(self):
        top = " ".join(roff_text(l) for l in sections(self.page("korvel"))["SEE ALSO"])
        for name, _, _ in PAGES[1:]:
            self.assertIn(name + " (1)", top)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--korvel", required=True)
    p.add_argument("--pages", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
