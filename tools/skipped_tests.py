#!/usr/bin/env python3
"""Prints each test a workflow preset's test steps skipped, with what it
printed: the reason of its skip.

    tools/skipped_tests.py WORKFLOW [SINCE]

The JUnit file of each test step is the one its test preset names
(output.outputJUnitFile in CMakePresets.json, inherited like any field),
written by ctest as it runs. A test step whose file is missing, or older
than SINCE (seconds since the epoch: when the workflow started), is an
error: its skips would go unsaid, or be another run's.
"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ElementTree

source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
workflow = sys.argv[1]
since = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
presets = json.load(open(os.path.join(source, "CMakePresets.json"), encoding="utf-8"))
tests = {p["name"]: p for p in presets.get("testPresets", [])}


def junit_file(name):
    """The outputJUnitFile of the test preset NAME, macros expanded."""
    preset = tests[name]
    while True:
        value = preset.get("output", {}).get("outputJUnitFile")
        if value:
            break
        parents = preset.get("inherits", [])
        parents = [parents] if isinstance(parents, str) else parents
        if not parents:
            return None
        preset = tests[parents[0]]
    value = value.replace("${sourceDir}", source).replace("${presetName}", name)
    return value


# GoogleTest's frame around a case's own words.
NOISE = ("Running main()", "Note: Google Test filter", "[==========]", "[----------]",
         "[ RUN      ]", "[  SKIPPED ]", "[  PASSED  ]", "[       OK ]")

# A case's run, from its start to its skip.
INNER_SKIP = re.compile(r"^\[ RUN      \] (\S+)\n(.*?)^\[  SKIPPED \] \1 \(", re.M | re.S)

steps = [w for w in presets.get("workflowPresets", []) if w["name"] == workflow]
if not steps:
    sys.exit(f"skipped_tests: no workflow preset {workflow}")
status = 0
for step in steps[0]["steps"]:
    if step["type"] != "test":
        continue
    path = junit_file(step["name"])
    if path is None or not os.path.exists(path) or os.path.getmtime(path) < since:
        print(f"skipped_tests: test preset {step['name']} wrote no JUnit file in this run ({path})")
        status = 1
        continue
    skipped = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        out = case.findtext("system-out") or ""
        if case.find("skipped") is not None or case.get("status") == "notrun":
            lines = [line.strip() for line in out.splitlines()
                     if line.strip() and not line.lstrip().startswith(NOISE)]
            skipped.append((case.get("name"), lines))
            continue
        # A test that ran a whole GoogleTest program (a memcheck run) and
        # passed: the cases it skipped inside, each with its reason.
        for match in INNER_SKIP.finditer(out):
            lines = [line.strip() for line in match.group(2).splitlines()
                     if line.strip() and not line.lstrip().startswith(NOISE)]
            skipped.append((f"{case.get('name')}: {match.group(1)}", lines))
    print(f"==== {step['name']}: {len(skipped)} tests skipped")
    for name, lines in skipped:
        print(f"  {name}:")
        for line in lines or ["(it printed nothing)"]:
            print(f"    {line}")
sys.exit(status)
