#!/usr/bin/env python3
"""Holds README.md to the tree: every path it names exists, every command it
shows can run as written.

    tests/check_readme.py SOURCE_DIR BUILD_DIR [EMULATOR...]

- A path in backticks (`tools/demo.sh`, `abi/<architecture>/`) exists in the
  source tree; one under build/<preset>/ exists in BUILD_DIR (any build of
  the tree lays out the same bin/ and lib/). <placeholder> stands for any name.
- The Layout block (the fenced block under "## Layout") names paths: a line's
  first column, its comma-separated names ("CMakeLists.txt, cmake/"), each
  indented name below the folder above it, "error.h/.cpp" for error.h and
  error.cpp. Each exists in the source tree.
- A command (a line of a sh block, continued lines joined, or a code span
  with arguments) names a script or program that exists, and is executable
  unless started by bash; the paths among its words exist; a preset it names
  is a preset of that kind; a stage it gives tools/test.sh is one of its
  stages. A command with options only (--help, --plan) runs and must succeed.
- A command of a program this build makes (BUILD_DIR/bin, named by its path
  or its bare name) runs with its operands too, and must succeed: on a
  scratch platform of its own (fileindex-host --make-platform), its
  upper-case placeholders filled in (PLUGIN, EVENT, DATA, FILE, DIR,
  BUILD_DIR; A|B takes A; a [bracketed] operand is left out). A placeholder
  it cannot fill fails. A command that reads shell variables runs in sh
  after the lines before it in its block that set variables or eval what a
  program prints, build/<preset>/ standing for BUILD_DIR.
- The stage table lists exactly the stages of tools/test.sh, in its order,
  each with its presets.
Nothing checked is a failure, not a pass.
"""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
emulator = sys.argv[3:]
failures = []
checked = {"paths": 0, "layout": 0, "commands": 0, "runs": 0, "operand runs": 0}
scratch = tempfile.mkdtemp(prefix="check_readme.")


def fail(message):
    failures.append(message)
    print("FAIL " + message)


def run(argv, env=None, cwd=None):
    return subprocess.run(argv, cwd=cwd or source, capture_output=True, text=True, timeout=120,
                          env=env)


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
layout = []  # the lines of the Layout block
block = None
heading = ""
pending = ""  # a sh line continued by a backslash
block_lines = []  # the commands of the sh block so far
preludes = {}  # a command -> the commands before it in its block
for line in text.splitlines():
    if line.startswith("```"):
        block = None if block is not None else line[3:].strip()
        block_lines = []
        continue
    if block is None and line.startswith("#"):
        heading = line.lstrip("#").strip()
    if block == "sh":
        command = (pending + " " + line.split(" #", 1)[0].strip()).strip()
        pending = ""
        if command.endswith("\\"):
            pending = command[:-1]
        elif command:
            commands.append(command)
            preludes[command] = list(block_lines)
            block_lines.append(command)
    elif block is not None and heading == "Layout":
        layout.append(line)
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


def layout_paths(lines):
    """The paths the Layout block names, each with its line."""
    paths = []
    parents = []  # (indent, folder) of the folders above the current line
    for line in lines:
        if not line.strip():
            continue
        indent = len(line) - len(line.lstrip(" "))
        # The first column ends at a run of two spaces; a name list wraps
        # onto a line of description only, which starts far to the right.
        column = re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]
        if indent >= 16 or not re.match(r"^[.A-Za-z0-9_<]", column):
            continue
        while parents and parents[-1][0] >= indent:
            parents.pop()
        base = parents[-1][1] if parents else ""
        for name in (n.strip() for n in column.split(",")):
            if not name:
                continue
            # error.h/.cpp: error.h and error.cpp
            forms = [name]
            match = re.fullmatch(r"(.*?)(\.[A-Za-z0-9]+)((?:/\.[A-Za-z0-9]+)+)", name)
            if match:
                stem = match.group(1)
                forms = [stem + match.group(2)] + [stem + ext for ext in match.group(3).split("/")[1:]]
            for form in forms:
                paths.append((base + form, line.strip()))
            if name.endswith("/"):
                parents.append((indent, base + name))
    return paths


# Upper-case placeholders of a command, filled in for a run on a scratch
# platform; DIR is a new directory each time it is used.
def fill_placeholders(words, context):
    filled = []
    for word in words:
        if re.fullmatch(r"\[[^]]*\]", word):
            continue
        if re.fullmatch(r"[A-Z_]+(\|\S+)*", word):
            word = word.split("|", 1)[0]
            if word == "PLUGIN":
                word = os.path.join(build, "lib", "fileindex_event_handler.so")
            elif word == "EVENT":
                word = "index_crashed"
            elif word == "DATA":
                word = '{"path": "/volume1/music/a.flac"}'
            elif word == "FILE":
                word = os.path.join(scratch, "events.jsonl")
                with open(word, "w", encoding="utf-8") as events:
                    events.write('{"event": "index_crashed", "data": {"path": "/volume1/music/a.flac"}}\n')
            elif word == "DIR":
                word = tempfile.mkdtemp(dir=scratch)
                os.rmdir(word)
            elif word == "BUILD_DIR":
                word = build
            else:
                fail(f"{context}: cannot fill in the placeholder {word} to run it")
                return None
        filled.append(word)
    return filled


def scratch_platform(host):
    """The environment of a new private platform, laid out by the host."""
    where = tempfile.mkdtemp(dir=scratch)
    os.rmdir(where)
    result = run(emulator + [host, "--make-platform", where])
    env = dict(os.environ)
    if result.returncode != 0:
        fail(f"fileindex-host --make-platform: exit {result.returncode}: {result.stderr[-300:]}")
        return env
    for line in result.stdout.splitlines():
        words = shlex.split(line)
        if words and words[0] == "export":
            words = words[1:]
        for word in words:
            name, _, value = word.partition("=")
            if re.fullmatch(r"[A-Z_]+", name):
                env[name] = value
    return env


# A line of a sh block that sets what a later command reads: a variable,
# or the environment a program prints for eval.
SETS = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*=\S|eval |export )")


def in_build(text):
    """TEXT with the build trees it names (build/<preset>/) made BUILD_DIR,
    and its programs run through the emulator, if any."""
    text = re.sub(r"(?<![\w/.-])build/[A-Za-z0-9_.-]+/", build + "/", text)
    if emulator:
        programs = re.escape(os.path.join(build, "bin")) + r"/[A-Za-z0-9_.-]+"
        text = re.sub(programs, lambda m: shlex.join(emulator) + " " + m.group(0), text)
    return text


def run_with_operands(file, args, command, context):
    argv = fill_placeholders(args, context)
    if argv is None:
        return
    checked["operand runs"] += 1
    host = os.path.join(build, "bin", "fileindex-host")
    env = scratch_platform(host)
    if any("$" in arg for arg in args):
        # It reads variables that the lines before it in its block set: run
        # those lines and it as the shell would.
        lines = [line for line in preludes.get(command, []) if SETS.match(line)]
        result = run(["sh", "-ec", in_build("\n".join(lines + [command]))], env=env, cwd=scratch)
    else:
        result = run(emulator + [file] + argv, env=env, cwd=scratch)
    if result.returncode != 0:
        fail(f"{context}: exit {result.returncode} on a scratch platform, output: "
             f"{(result.stdout + result.stderr)[-300:]}")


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
    built = os.path.join(build, "bin", program)
    if "/" not in program and os.path.isfile(built):
        program = "build/<preset>/bin/" + program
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
    in_build = os.path.realpath(file).startswith(os.path.realpath(os.path.join(build, "bin")) + os.sep)
    if in_build and args and not all(arg.startswith("-") for arg in args):
        run_with_operands(file, args, command, context)
    elif args and all(arg.startswith("-") for arg in args):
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


if not layout:
    fail("README.md has no Layout block (a fenced block under ## Layout)")
for path, line in layout_paths(layout):
    checked["layout"] += 1
    where = os.path.join(source, re.sub(r"<[^>]*>", "*", path))
    if not glob.glob(where.rstrip("/")):
        fail(f"Layout: `{path}` does not exist (line: {line})")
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

shutil.rmtree(scratch, ignore_errors=True)
print(f"checked {checked['paths']} paths, {checked['layout']} Layout paths and "
      f"{checked['commands']} commands ({checked['runs']} run with options only, "
      f"{checked['operand runs']} with operands) of README.md")
if not all(checked.values()):
    fail("README.md: nothing checked of one kind (" + ", ".join(checked) + "): "
         "the reader of README.md is broken")
sys.exit(1 if failures else 0)
