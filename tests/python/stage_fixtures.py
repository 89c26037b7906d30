"""What the stage tests share: the fixture folder and the C++ programs of the build whose module
is under test, run to get the library's own answer for the same input."""
import json
import os
import subprocess
from pathlib import Path

import zanth_tessel

FIXTURES = Path(__file__).resolve().parents[1] / "fixtures"
# <build>/python/zanth_tessel/__init__.py
BUILD = Path(zanth_tessel.__file__).resolve().parents[2]


def run_program(name, *args):
    """The standard output of the build's example program `name`, which must succeed."""
    env = dict(os.environ)
    # The programs are not Python: the interpreter's sanitizer preload and path mean nothing to them.
    env.pop("PYTHONPATH", None)
    done = subprocess.run(
        [str(BUILD / "examples" / name), *map(str, args)],
        env=env, capture_output=True, text=True, timeout=600, check=False,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def without_load_time(elements):
    """Element dictionaries with `loaded_datetime` dropped: two runs load at different times."""
    if isinstance(elements, list):
        return [without_load_time(e) for e in elements]
    if isinstance(elements, dict):
        return {k: without_load_time(v) for k, v in elements.items() if k != "loaded_datetime"}
    return elements
