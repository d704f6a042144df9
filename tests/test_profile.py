"""Profiling from Python: enable_profiling, profile_begin/profile_end and the profile manager.

The switch and the terminal test are process-wide and read once, so each case runs in a fresh
interpreter whose standard error is a pipe or a pseudo-terminal.
"""

import os
import pty
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(code, env_extra=None, tty=False, timeout=60):
    env = dict(os.environ)
    env.pop("ZOR_PROFILE", None)
    env["PYTHONPATH"] = os.path.join(ROOT, "python")
    env.update(env_extra or {})
    code = textwrap.dedent(code)
    if not tty:
        p = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, timeout=timeout)
        assert p.returncode == 0, p.stderr.decode()
        return p.stderr.decode()
    master, slave = pty.openpty()
    p = subprocess.Popen([sys.executable, "-c", code], env=env, stderr=slave, stdout=subprocess.DEVNULL)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    assert p.wait(timeout=timeout) == 0
    os.close(master)
    return b"".join(chunks).decode()


def test_off_prints_nothing():
    err = run(
        """
        from zor_pux import _core
        _core.profile_begin("quiet")
        _core.profile_end()
        _core.profile_end()
        """
    )
    assert err == ""


def test_end_without_begin_returns_none_and_prints_nothing():
    err = run(
        """
        from zor_pux import _core
        _core.enable_profiling(True)
        assert _core.profile_end() is None
        """
    )
    assert err == ""


def test_nested_sessions_one_header_one_report():
    err = run(
        """
        from zor_pux import _core
        _core.enable_profiling(True)
        _core.profile_begin()
        _core.profile_begin("inner")
        _core.profile_end()
        _core.profile_end()
        """
    )
    assert err.count("┌─ profiling '") == 1
    assert "\n┌─ profiling 'profile'  (RSS now " in err
    assert err.count("├─ report  —  total ") == 1
    assert err.endswith("└" + "─" * 48 + "\n")


@pytest.mark.parametrize("value", ["", "1"])
def test_environment_switch_any_value(value):
    err = run(
        """
        import zor_pux
        with zor_pux.profile("env"):
            pass
        """,
        env_extra={"ZOR_PROFILE": value},
    )
    assert "┌─ profiling 'env'" in err
    assert "├─ report" in err


def test_environment_cannot_be_switched_off():
    err = run(
        """
        from zor_pux import _core
        _core.enable_profiling(False)
        _core.profile_begin("still on")
        _core.profile_end()
        """,
        env_extra={"ZOR_PROFILE": "x"},
    )
    assert "'still on'" in err


def test_switching_off_still_ends_the_open_session():
    err = run(
        """
        import threading
        from zor_pux import _core
        _core.enable_profiling(True)
        _core.profile_begin("open")
        _core.enable_profiling(False)
        _core.profile_end()
        names = [t.name for t in threading.enumerate()]
        """
    )
    assert err.count("├─ report") == 1


def test_session_left_open_at_exit_does_not_abort():
    err = run(
        """
        from zor_pux import _core
        _core.enable_profiling(True)
        _core.profile_begin("never closed")
        """
    )
    assert "never closed" in err


def test_read_gds_profiles_its_phases(tmp_path):
    path = tmp_path / "t.gds"
    err = run(
        f"""
        from zor_pux import _core
        lib = _core.Library("L")
        c = lib.create_cell("TOP")
        lib.add_shape_to_cell(c, _core.LayerId(1, 0), _core.Shape.rect(0, 0, 1, 1))
        _core.write_gds_file(_core.Design(_core.Technology.default(), lib), {str(path)!r})
        _core.enable_profiling(True)
        _core.read_gds_file({str(path)!r})
        """
    )
    assert "┌─ profiling 'read_gds_file'" in err
    assert "│  convert: build shapes + instances" in err
    assert "│  convert: compact_boundaries (unio… " in err  # 35 characters, cut to 34


def test_terminal_status_line_and_pipe_status_line():
    code = """
        import time
        from zor_pux import _core
        _core.enable_profiling(True)
        _core.profile_begin("live")
        time.sleep(0.8)
        _core.profile_end()
        """
    tty = run(code, tty=True)
    assert "\r\x1b[2K  ⏱ " in tty
    assert "  │ live" in tty
    assert "[profile]" not in tty
    piped = run(code)
    assert piped.count("  [profile] ") == 1
    assert "⏱" not in piped and "\x1b" not in piped


def test_profile_manager_without_title_uses_profile():
    err = run(
        """
        import zor_pux
        zor_pux.enable_profiling(True)
        with zor_pux.profile():
            pass
        """
    )
    assert "┌─ profiling 'profile'" in err


def test_a_ps_that_never_answers_leaves_memory_unknown(tmp_path):
    # A `ps` that hangs (as it did under a sanitizer runtime) must not hang profiling: after a
    # bounded wait the sample is dropped and the header reads 0 B.
    fake = tmp_path / "ps"
    fake.write_text("#!/bin/sh\nexec sleep 1000\n")
    fake.chmod(0o755)
    err = run(
        """
        import time
        from zor_pux import _core
        _core.enable_profiling(True)
        t = time.monotonic()
        _core.profile_begin("hang")
        _core.profile_end()
        assert time.monotonic() - t < 20, time.monotonic() - t
        """,
        env_extra={"PATH": f"{tmp_path}:{os.environ.get('PATH', '')}"},
    )
    assert "┌─ profiling 'hang'  (RSS now 0 B)" in err
    assert "├─ report" in err
