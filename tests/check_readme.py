#!/usr/bin/env python3
"""Holds README.md to the tree: every path it names exists, every command it
shows can run as written.

    tests/check_readme.py SOURCE_DIR BUILD_DIR [EMULATOR...]

- A path in backticks (`tools/demo.sh`, `abi/<architecture>/`) exists in the
  source tree; one under build/<preset>/ exists in BUILD_DIR (any build of
  the tree lays out the same bin/ and lib/). <placeholder> stands for any name.
- A command (a line of a sh block, or a code span with arguments) names a
  script or program that exists, and is executable unless started by bash;
  the paths among its words exist; a preset it names is a preset of that
  kind; a stage it gives tools/test.sh is one of its stages. A command with
  options only (--help, --plan) runs and must succeed.
- The stage table lists exactly the stages of tools/test.sh, in its order,
  each with its presets.
The Layout block is a sketch of the tree ("error.h/.cpp"), not paths, and is
not read. Nothing checked is a failure, not a pass.
"""
import glob
import os
import re
import shlex
import subprocess
import sys

source, build = sys.argv[1], sys.argv[2]
emulator = sys.argv[3:]
failures = []
checked = {"paths": 0, "commands": 0, "runs": 0}


def fail(message):
    failures.append(message)
    print("FAIL " + message)


def run(argv):
    return subprocess.run(argv, cwd=source, capture_output=True, text=True, timeout=120)


def presets(kind):
    listing = run(["cmake", "--workflow", "--list-presets"] if kind == "workflow"
                  else ["cmake", "--list-presets=" + kind])
    return set(re.findall(r'^\s+"([^"]+)"', listing.stdout, re.M))


stages = {}  # stage -> its presets, in tools/test.sh's order
for line in run(["bash", "tools/test.sh", "--list"]).stdout.splitlines():
    words = line.split()
    stages[words[0]] = words[1:]
if not stages:
    fail("tools/test.sh --list names no stage")

text = open(os.path.join(source, "README.md"), encoding="utf-8").read()

# Fenced blocks: sh blocks are commands; the others (the Layout, file lists
# of installed paths) are left out of the code-span search.
commands = []
prose = []
block = None
for line in text.splitlines():
    if line.startswith("```"):
        block = None if block is not None else line[3:].strip()
        continue
    if block == "sh":
        command = line.split(" #", 1)[0].strip()
        if command:
            commands.append(command)
    elif block is None:
        prose.append(line)
spans = [" ".join(s.split()) for s in re.findall(r"`([^`]+)`", "\n".join(prose))]

PATH = re.compile(r"^\.?[A-Za-z0-9_][A-Za-z0-9_.+-]*(/[A-Za-z0-9_.+<>-]*)+$")


def looks_like_path(word):
    if not PATH.match(word):
        return False
    first = word.split("/", 1)[0]
    # DIR/state, BUILD_DIR/...: a placeholder the reader fills in.
    return not re.fullmatch(r"[A-Z_]+", first)


def resolve(word):
    """The file WORD names, as a glob, or None when it names a build tree itself."""
    pattern = re.sub(r"<[^>]*>", "*", word)
    parts = pattern.split("/")
    if parts[0] == "build":
        rest = "/".join(p for p in parts[2:] if p)
        return os.path.join(build, rest) if rest else None
    return os.path.join(source, pattern)


def check_path(word, context):
    where = resolve(word)
    if where is None:
        return []
    checked["paths"] += 1
    found = glob.glob(where)
    if not found:
        fail(f"{context}: `{word}` does not exist ({where})")
    return found


def check_command(command):
    try:
        words = shlex.split(command)
    except ValueError:
        return
    while words and re.fullmatch(r"[A-Z_]+=\S*", words[0]):
        words = words[1:]
    by_shell = bool(words) and words[0] in ("bash", "sh")
    if by_shell:
        words = words[1:]
    if not words:
        return
    program, args = words[0], words[1:]
    context = f"command `{command}`"
    if program in ("cmake", "ctest"):
        kind = None
        if "--workflow" in args:
            kind = "workflow"
        elif program == "ctest":
            kind = "test"
        elif "--build" in args:
            kind = "build"
        elif args[:1] == ["--preset"] or "--preset" in args:
            kind = "configure"
        if "--preset" in args and kind:
            checked["commands"] += 1
            name = args[args.index("--preset") + 1]
            if name not in presets(kind):
                fail(f"{context}: no {kind} preset {name}")
        for arg in args:
            if looks_like_path(arg):
                check_path(arg, context)
        return
    if not looks_like_path(program):
        return
    checked["commands"] += 1
    found = check_path(program, context)
    if not found:
        return
    file = found[0]
    if not by_shell and not os.access(file, os.X_OK):
        fail(f"{context}: {program} is not executable")
    for arg in args:
        if looks_like_path(arg):
            check_path(arg, context)
    if program == "tools/test.sh":
        for arg in args:
            if not arg.startswith("-") and arg not in stages:
                fail(f"{context}: {arg} is no stage of tools/test.sh")
    if args and all(arg.startswith("-") for arg in args):
        checked["runs"] += 1
        if by_shell:
            argv = ["bash", file] + args
        elif open(file, "rb").read(4) == b"\x7fELF":
            argv = emulator + [file] + args
        else:
            argv = [file] + args
        result = run(argv)
        if result.returncode != 0 or not result.stdout.strip():
            fail(f"{context}: exit {result.returncode}, output: {(result.stdout + result.stderr)[-300:]}")


for command in commands:
    check_command(command)
for span in spans:
    if " " in span:
        check_command(span)
    elif looks_like_path(span):
        check_path(span, "path")

# The stage table: the rows under "| stage | preset(s) | what |".
lines = text.splitlines()
header = [n for n, line in enumerate(lines) if re.match(r"^\| stage \| preset", line)]
if len(header) != 1:
    fail("README.md has no stage table (| stage | preset(s) | what |)")
else:
    table = {}
    for line in lines[header[0] + 2:]:
        if not line.startswith("|"):
            break
        cells = line.split("|")[1:-1]
        names = re.findall(r"`([^`]+)`", cells[0])
        row_presets = re.findall(r"`([^`]+)`", cells[1])
        for index, name in enumerate(names):
            if len(names) > 1 and len(row_presets) == len(names):
                table[name] = [row_presets[index]]
            else:
                table[name] = row_presets
    checked["commands"] += 1
    if list(table) != list(stages):
        fail(f"the stage table lists {list(table)}, tools/test.sh {list(stages)}")
    for name, row_presets in table.items():
        if name in stages and row_presets != stages[name]:
            fail(f"the stage table gives {name} the presets {row_presets}, "
                 f"tools/test.sh {stages[name]}")

print(f"checked {checked['paths']} paths and {checked['commands']} commands "
      f"({checked['runs']} run) of README.md")
if not all(checked.values()):
    fail("README.md: nothing checked of one kind (paths, commands, runs): "
         "the reader of README.md is broken")
sys.exit(1 if failures else 0)
