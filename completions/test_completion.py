#!/usr/bin/env python3
"""Drives korvel's shell completion in real shells and checks what it offers.

bash: the function that the completion file registers for korvel is called in
a bash subprocess with COMP_WORDS/COMP_CWORD as bash would set them. fish:
`complete -C` on a command line. zsh: an interactive zsh on a pseudo-terminal
completes a typed line. Verbs and flags are checked against the
built korvel's own help and usage texts; action names against an app that
`korvel init` scaffolds.

    test_completion.py --korvel build/src/cli/korvel --dir completions
    test_completion.py --korvel /usr/bin/korvel \
        --bash /usr/share/bash-completion/completions/korvel -k Bash
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
FLAG = re.compile(r"(?<![\w-])--?([a-z][a-z0-9-]*)")

BASH_DRIVER = r'''
source "$1" || exit 3
shift
registered=$(complete -p korvel) || exit 4
fn=${registered#*-F }; fn=${fn%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$fn" korvel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''


def korvel(*args, cwd=None):
    return subprocess.run([ARGS.korvel, *args], capture_output=True, text=True,
                          timeout=30, cwd=cwd)


def verbs_from_help():
    """The verbs and top-level flags that `korvel help` lists."""
    out = korvel("help").stdout
    verbs = set(re.findall(r"^  korvel (\S+)", out, re.M))
    verbs.update("--" + f for f in FLAG.findall(out))
    return verbs


def verb_flags(verb):
    """The flags of a verb's usage text, spelt with two dashes, plus --help."""
    r = korvel(verb, "-h")
    text = r.stdout + r.stderr
    flags = set()
    for line in text.splitlines():
        if not line.lstrip(" ").startswith("\t"):  # not a flag's help text
            flags.update("--" + f for f in FLAG.findall(line))
    return flags | {"--help"}


class Fixture:
    """A scratch directory with a scaffolded app `demo`, a second app whose
    manifest declares nested names too, and some plain files and folders."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="korvel-completion-")
        r = korvel("init", "demo", cwd=self.root)
        if r.returncode != 0:
            raise RuntimeError("korvel init failed: " + r.stderr)
        self.app = os.path.join(self.root, "demo")
        self.other = os.path.join(self.root, "other")
        os.makedirs(os.path.join(self.other, "alpha"))
        with open(os.path.join(self.other, "app.yaml"), "w") as f:
            f.write("id: other\n"
                    "actions:\n"
                    "  - name: first\n"
                    "    inputs:\n"
                    "      - name: not_an_action\n"
                    "  - action: second\n"
                    "    name: \"second\"  # quoted, with a comment\n"
                    "labels:\n"
                    "  - name: not_an_action_either\n")
        with open(os.path.join(self.other, "afile"), "w") as f:
            f.write("x")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class FixtureCase(unittest.TestCase):
    """One scaffolded fixture for all the tests of a shell."""

    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture()

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()


class Bash(FixtureCase):
    def complete(self, words, cwd=None, home=None):
        env = dict(os.environ, HOME=home or os.environ.get("HOME", "/"))
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_DRIVER, "driver",
                            ARGS.bash, *words],
                           capture_output=True, text=True, timeout=30,
                           cwd=cwd or self.fx.root, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        return set(filter(None, r.stdout.split("\n")))

    def test_verbs(self):
        self.assertEqual(self.complete(["korvel", ""]), verbs_from_help() | {"--help"})
        self.assertEqual(self.complete(["korvel", "in"]), {"init", "invoke"})

    def test_flags_of_each_verb(self):
        for verb in ["dev", "init", "invoke", "check"]:
            with self.subTest(verb=verb):
                self.assertEqual(self.complete(["korvel", verb, "--"]), verb_flags(verb))
        self.assertEqual(self.complete(["korvel", "dev", "--wo"]), {"--workspace"})
        self.assertEqual(self.complete(["korvel", "dev", "--workspace", "ws", "--s"]),
                         {"--socket"})

    def test_flag_values(self):
        cases = [
            # words, want
            (["korvel", "dev", "--app-dir", ""], {"alpha"}),
            (["korvel", "dev", "--app-dir", "=", ""], {"alpha"}),
            (["korvel", "dev", "-app-dir", ""], {"alpha"}),
            (["korvel", "check", "--app-dir", "al"], {"alpha"}),
            (["korvel", "init", "x", "--dir", ""], {"alpha"}),
            (["korvel", "invoke", "--app-dir", ""], {"alpha"}),
            (["korvel", "dev", "--socket", "a"], {"afile", "alpha", "app.yaml"}),
            (["korvel", "dev", "--workspace", ""], set()),
            (["korvel", "check", "--token", ""], set()),
            (["korvel", "invoke", "--input", ""], set()),
            (["korvel", "nosuchverb", ""], set()),
        ]
        for words, want in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(words, cwd=self.fx.other), want)

    def test_invoke_actions(self):
        demo, other = self.fx.app, self.fx.other
        cases = [
            # words, working directory, want
            (["korvel", "invoke", ""], demo, {"hello"}),
            (["korvel", "invoke", "he"], demo, {"hello"}),
            (["korvel", "invoke", "x"], demo, set()),
            (["korvel", "invoke", "--input", "{}", ""], demo, {"hello"}),
            (["korvel", "invoke", "hello", ""], demo, set()),
            (["korvel", "invoke", ""], other, {"first", "second"}),
            (["korvel", "invoke", "--app-dir", demo, ""], other, {"hello"}),
            (["korvel", "invoke", "--app-dir", "=", demo, ""], other, {"hello"}),
            (["korvel", "invoke", "--app-dir", "~/demo", ""], other, {"hello"}),
            (["korvel", "invoke", "--app-dir", "alpha", ""], other, set()),
            (["korvel", "invoke", ""], self.fx.root, set()),
        ]
        for words, cwd, want in cases:
            with self.subTest(words=words, cwd=os.path.basename(cwd)):
                self.assertEqual(self.complete(words, cwd=cwd, home=self.fx.root), want)


@unittest.skipUnless(shutil.which("fish"), "fish is not installed")
class Fish(FixtureCase):
    def complete(self, line, cwd=None):
        script = 'source $argv[1]; complete -C $argv[2]'
        r = subprocess.run(["fish", "--no-config", "-c", script, ARGS.fish, line],
                           capture_output=True, text=True, timeout=30,
                           cwd=cwd or self.fx.root)
        self.assertEqual(r.returncode, 0, r.stderr)
        return {l.split("\t")[0] for l in r.stdout.splitlines() if l}

    def test_verbs_and_flags(self):
        self.assertEqual(self.complete("korvel "),
                         {v for v in verbs_from_help() if not v.startswith("-")})
        self.assertEqual(self.complete("korvel --"), {"--version", "--help"})
        for verb in ["dev", "init", "invoke", "check"]:
            with self.subTest(verb=verb):
                self.assertEqual(self.complete(f"korvel {verb} --"), verb_flags(verb))

    def test_values_and_actions(self):
        self.assertEqual(self.complete("korvel dev --app-dir ", cwd=self.fx.other), {"alpha/"})
        self.assertEqual(self.complete("korvel invoke ", cwd=self.fx.app), {"hello"})
        self.assertEqual(self.complete(f"korvel invoke --app-dir {self.fx.other} "),
                         {"first", "second"})
        self.assertEqual(self.complete(f"korvel invoke --app-dir={self.fx.app} "), {"hello"})
        self.assertEqual(self.complete("korvel invoke hello ", cwd=self.fx.app), set())


# Runs an interactive zsh on a pseudo-terminal, types a command line and a
# key bound to a widget that completes and then prints a marker; compadd is
# wrapped to print what the completion offers between "<<" and ">>".
ZSH_DRIVER = r'''
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT='>'; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D; cd ${(q)3}"
zpty -w z 'compadd () { builtin compadd -O __hits "$@"; (( $#__hits )) && print -l -- "" "<<" $__hits ">>"; builtin compadd "$@"; }'
zpty -w z 'capture () { zle complete-word; print "@@""END@@" }; zle -N capture; bindkey "^T" capture'
zpty -w -n z "$2"$'\x14'
zpty -r -m z out '*@@END@@*'
print -r -- $out
zpty -d z
'''


@unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
class Zsh(FixtureCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The function file must be named _korvel in a directory of fpath.
        cls.fpath = os.path.join(cls.fx.root, "fpath")
        os.makedirs(cls.fpath)
        shutil.copy(ARGS.zsh, os.path.join(cls.fpath, "_korvel"))

    def complete(self, line, cwd):
        r = subprocess.run(["zsh", "-f", "-c", ZSH_DRIVER, "driver", self.fpath, line, cwd],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        offered, inside = set(), False
        for l in r.stdout.replace("\r", "").split("\n"):
            if l == "<<":
                inside = True
            elif l == ">>":
                inside = False
            elif inside:
                offered.add(l)
        return offered

    def test_verbs_flags_and_actions(self):
        app, other = self.fx.app, self.fx.other
        cases = [
            ("korvel ", app, {v for v in verbs_from_help() if not v.startswith("-")}),
            ("korvel dev --", app, verb_flags("dev")),
            ("korvel check --", app, verb_flags("check")),
            ("korvel invoke ", app, {"hello"}),
            ("korvel invoke ", other, {"first", "second"}),
            (f"korvel invoke --app-dir {app} ", other, {"hello"}),
        ]
        for line, cwd, want in cases:
            with self.subTest(line=line, cwd=os.path.basename(cwd)):
                self.assertEqual(self.complete(line, cwd), want)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--korvel", required=True)
    p.add_argument("--dir", default=os.path.dirname(os.path.abspath(__file__)))
    p.add_argument("--bash")
    p.add_argument("--fish")
    p.add_argument("--zsh")
    ARGS, rest = p.parse_known_args()
    ARGS.korvel = os.path.abspath(ARGS.korvel)
    ARGS.bash = os.path.abspath(ARGS.bash or os.path.join(ARGS.dir, "korvel.bash"))
    ARGS.fish = os.path.abspath(ARGS.fish or os.path.join(ARGS.dir, "korvel.fish"))
    ARGS.zsh = os.path.abspath(ARGS.zsh or os.path.join(ARGS.dir, "_korvel"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
