"""Every Python example in README.md runs as written: each block is a program of its own, run from
the repository root in a fresh interpreter, so that the README stays true as the code changes."""

import os
import re
import subprocess
import sys
import time

import pytest

from x11_window import virtual_display

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
FENCE = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


def python_blocks():
    text = open(README, encoding="utf-8").read()
    return [(text.count("\n", 0, m.start()) + 1, m.group(1)) for m in FENCE.finditer(text)]


BLOCKS = python_blocks()
VIEWER = [b for b in BLOCKS if "launch_viewer(" in b[1]]
PLAIN = [b for b in BLOCKS if b not in VIEWER]


def test_the_readme_has_its_examples():
    # A fence renamed or broken would silently drop the examples from the tests below.
    assert PLAIN and VIEWER


@pytest.fixture
def repo_root(tmp_path):
    """A stand-in for the repository root whose outputs land in a temporary directory: the
    examples read what the repository holds and write beside it."""
    for name in os.listdir(ROOT):
        if name not in (".git", "build", ".venv") and not name.startswith("."):
            os.symlink(os.path.join(ROOT, name), tmp_path / name)
    return tmp_path


def environment(**extra):
    env = dict(os.environ, **extra)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (os.path.join(ROOT, "python"), env.get("PYTHONPATH")) if p)
    return env


@pytest.mark.skipif(os.path.realpath(sys.prefix) != os.path.realpath(os.path.join(ROOT, ".venv")),
                    reason="not run by the project's environment")
def test_the_project_environment_finds_the_built_package(tmp_path):
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    run = subprocess.run([sys.executable, "-c", "import zor_pux._core; print(zor_pux.__file__)"], cwd=tmp_path,
                         env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == os.path.join(ROOT, "python", "zor_pux", "__init__.py")


@pytest.mark.parametrize("line, code", PLAIN, ids=[f"line{line}" for line, _ in PLAIN])
def test_readme_block_runs(repo_root, line, code):
    run = subprocess.run([sys.executable, "-c", code], cwd=repo_root, env=environment(), capture_output=True,
                         text=True, timeout=600)
    assert run.returncode == 0, f"README.md block at line {line} failed:\n{run.stderr}"


@pytest.fixture
def display():
    """A virtual X server of our own; the viewer example is skipped only when none can start."""
    with virtual_display("1280x1024x24") as name:
        yield name


@pytest.mark.parametrize("line, code", VIEWER, ids=[f"line{line}" for line, _ in VIEWER])
def test_readme_viewer_block_opens_the_window(repo_root, display, tmp_path, line, code):
    # The window stays open until a user closes it: the example has run once the viewer is ready
    # (or, when another window holds the machine's viewer port, once the call has returned).
    err_path = tmp_path / "viewer.err"
    env = environment(DISPLAY=display, TMPDIR=str(tmp_path), ZOR_VIEWER_DEBUG="1")
    with open(err_path, "w") as err:
        proc = subprocess.Popen([sys.executable, "-c", code], cwd=repo_root, env=env, stdout=subprocess.PIPE,
                                stderr=err, text=True)
    try:
        end = time.monotonic() + 120
        while time.monotonic() < end and proc.poll() is None and "[viewer] viewer ready" not in err_path.read_text():
            time.sleep(0.1)
        stderr = err_path.read_text()
        if proc.poll() is None:
            assert "[viewer] viewer ready" in stderr, f"README.md block at line {line} did not open:\n{stderr}"
        else:
            assert proc.returncode == 0, f"README.md block at line {line} failed:\n{stderr}"
            assert "viewer" in proc.stdout.read()
    finally:
        if proc.poll() is None:
            proc.terminate()
        proc.wait(timeout=30)
