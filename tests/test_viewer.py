"""launch_viewer as a user meets it: one window under a virtual X server, hand-offs from other
processes, a picture of the window, and closing it."""

import os
import shutil
import socket
import subprocess
import sys
import textwrap
import time

import pytest

from zor_pux import _core

pytestmark = pytest.mark.skipif(not hasattr(_core, "launch_viewer"), reason="viewer not built")

PORT = 47311
TITLE = "GDS Layout Viewer (via Python)"
ALREADY = "[zor_pux] viewer already open — updated the running window\n"
NOT_SHOWN = ("[zor_pux] viewer port 127.0.0.1:47311 is held by a viewer of another user or by another program"
             " — the design was not shown\n")
HERE = os.path.dirname(os.path.abspath(__file__))

DESIGNS = textwrap.dedent(
    """
    from zor_pux import Design, Instance, Orientation, Shape, Technology
    from zor_pux._core import Library

    def design(version):
        tech = Technology.default()
        lib = Library.with_technology("demo", tech)
        m1, via, m2 = (lib.layer_id_by_name(n) for n in ("METAL1", "VIA1", "METAL2"))
        if version == 2:
            # A new root with a lower id: only the name keeps 'top' selected.
            lib.add_shape_to_cell(lib.create_cell("aaa_new"), m1, Shape.rect(0, 0, 100, 100))
        sub = lib.create_cell("sub")
        lib.add_shape_to_cell(sub, m1, Shape.rect(-400, -400, 400, 400))
        lib.add_shape_to_cell(sub, via, Shape.rect(-100, -100, 100, 100))
        top = lib.create_cell("top")
        for i in range(3):
            lib.add_instance_to_cell(top, sub, Instance(f"s{i}", sub, 1200 * i - 1200, 0, Orientation.R0))
        if version == 2:
            lib.add_shape_to_cell(top, m2, Shape.rect(-2000, -2500, 2000, -1500))
        return Design(tech, lib)
    """
)
exec(DESIGNS)  # noqa: S102 - the same designs in this process and in the window's


def port_free() -> bool:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", PORT))
        return True
    except OSError:
        return False
    finally:
        s.close()


def read_ppm(path):
    """Width, height and RGB bytes of a binary PPM (the window's picture)."""
    data = path.read_bytes()
    magic, w, h, maxval, pixels = data.split(maxsplit=4)
    assert magic == b"P6" and maxval == b"255"
    return int(w), int(h), pixels


def wait_for(cond, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


@pytest.fixture
def private_tmp(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    return tmp_path


@pytest.fixture
def xserver(tmp_path):
    """A virtual X server of our own; the test is skipped only when none can start."""
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed")
    r, w = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    )
    os.close(w)
    try:
        number = b""
        end = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        if not number.strip():
            pytest.skip("no X server could start")
        yield ":" + number.decode().strip()
    finally:
        os.close(r)
        proc.terminate()
        proc.wait(timeout=10)


def test_non_design_argument_is_refused_before_anything_happens(private_tmp):
    with pytest.raises(TypeError, match="design"):
        _core.launch_viewer(42)
    with pytest.raises(TypeError, match="debug"):
        _core.launch_viewer(design(1), debug="yes")
    assert list(private_tmp.iterdir()) == []


def test_unsafe_session_directory_is_refused(private_tmp):
    d = private_tmp / f"zor_pux_viewer-{os.geteuid()}"
    d.mkdir(mode=0o755)
    d.chmod(0o755)
    with pytest.raises(OSError, match="open to other users"):
        _core.launch_viewer(design(1))


def test_a_port_held_by_no_window_of_ours_is_said_and_nothing_is_handed_off(private_tmp, capfd):
    # What a second user meets while another user's window holds the port: it cannot watch this
    # user's session directory, so nothing reaches a window and the call must not claim it did.
    holder = socket.socket()
    try:
        holder.bind(("127.0.0.1", PORT))
    except OSError:
        holder.close()
        pytest.skip(f"port {PORT} is taken (another viewer is open)")
    try:
        holder.listen(1)
        capfd.readouterr()
        started = time.monotonic()
        assert _core.launch_viewer(design(1)) is None
        assert time.monotonic() - started < 5
        assert capfd.readouterr().out == NOT_SHOWN
        session_dir = private_tmp / f"zor_pux_viewer-{os.geteuid()}"
        assert not (session_dir / "zor_pux_viewer_session.gds").exists()
    finally:
        holder.close()


def test_window_opens_takes_a_hand_off_keeps_the_cell_and_closes(xserver, private_tmp, capfd):
    if not port_free():
        pytest.skip(f"port {PORT} is taken (another viewer is open)")
    from x11_window import close_window, find_window

    shot = private_tmp / "window.ppm"
    err_path = private_tmp / "window.err"
    env = dict(os.environ, DISPLAY=xserver, TMPDIR=str(private_tmp), ZOR_PUX_TEST_HOOKS="1",
               ZOR_VIEWER_SCREENSHOT=str(shot))
    env.pop("ZOR_VIEWER_DEBUG", None)
    package = os.path.dirname(os.path.dirname(_core.__file__))
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package, env.get("PYTHONPATH")) if p)
    script = DESIGNS + "\nfrom zor_pux import _core\n_core.launch_viewer(design(1), debug=True)\nprint('returned')\n"
    with open(err_path, "w") as err:
        window = subprocess.Popen([sys.executable, "-c", script], env=env, stdout=subprocess.PIPE, stderr=err, text=True)
    try:
        try:
            wait_for(lambda: shot.exists() and find_window(TITLE, xserver), 60, "the window")
        except AssertionError:
            raise AssertionError("no window; its standard error:\n" + err_path.read_text()) from None
        assert not port_free()
        log = err_path.read_text()
        assert 'set_selected_cell: "top"' in log

        # Another process's design goes to the open window; this call returns at once.
        capfd.readouterr()
        started = time.monotonic()
        assert _core.launch_viewer(design(2)) is None
        assert time.monotonic() - started < 5
        assert capfd.readouterr().out == ALREADY
        session = private_tmp / f"zor_pux_viewer-{os.geteuid()}" / "zor_pux_viewer_session.gds"
        assert sorted(p.name for p in session.parent.iterdir()) == [session.name]

        def reloaded():
            text = err_path.read_text()
            return "[viewer] watch: reloading design from" in text
        wait_for(reloaded, 30, "the reload")
        after = err_path.read_text().split("[viewer] watch: reloading design from", 1)[1]
        assert after.count("set_selected_cell: \"") >= 1
        assert after.split("set_selected_cell: ", 1)[1].startswith('"top"')

        # The picture after the reload shows the layout: the new METAL2 bar in its own colour.
        mtime = shot.stat().st_mtime_ns
        wait_for(lambda: shot.exists() and shot.stat().st_mtime_ns != mtime, 10, "a new frame")
        width, height, pixels = read_ppm(shot)
        assert (width, height) == (1200, 800)
        canvas = {pixels[(y * width + x) * 3:(y * width + x) * 3 + 3] for y in range(20, 600, 2) for x in range(220, 880, 2)}
        assert len(canvas) > 20, "the canvas is blank"
        if os.environ.get("ZOR_KEEP_SCREENSHOT"):
            shutil.copy(shot, os.environ["ZOR_KEEP_SCREENSHOT"])

        assert close_window(TITLE, xserver)
        out, _ = window.communicate(timeout=30)
        assert window.returncode == 0
        assert out == "returned\n"
        wait_for(port_free, 10, "the port to be free")
    finally:
        if window.poll() is None:
            window.kill()
            window.wait(timeout=10)


def test_without_a_display_the_call_raises_and_frees_the_port(private_tmp):
    if not port_free():
        pytest.skip(f"port {PORT} is taken (another viewer is open)")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["TMPDIR"] = str(private_tmp)
    package = os.path.dirname(os.path.dirname(_core.__file__))
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package, env.get("PYTHONPATH")) if p)
    script = DESIGNS + textwrap.dedent(
        """
        from zor_pux import _core
        try:
            _core.launch_viewer(design(1))
        except RuntimeError as e:
            print("RuntimeError:", e)
        """
    )
    r = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    assert r.stdout.startswith("RuntimeError: cannot open a window"), r.stdout + r.stderr
    assert port_free()
    # The session file was written before the window was tried; nothing else is left behind.
    d = private_tmp / f"zor_pux_viewer-{os.geteuid()}"
    assert [p.name for p in d.iterdir()] == ["zor_pux_viewer_session.gds"]
