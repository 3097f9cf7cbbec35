"""Devices, displays and a relay for running KeluDesk.exe under Wine on one Linux machine: the
demo (scripts/demo.py) and the end-to-end tests (tests/e2e) both build on it.

Every process started here is remembered in a Fleet and stopped when the fleet closes: Wine
servers first (they talk to the displays), then KeluDesk consoles, relays, helpers and the
Xvfb displays. Every wait is bounded.
"""
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time

WINE_ENV = {"WINEDEBUG": "-all", "WINEARCH": "win64", "WINEDLLOVERRIDES": "mscoree,mshtml="}
# Wine starts without address randomisation: with it, about one start in ten thousand lost
# the page every Windows process needs under its heap and ended before its first line (see
# kelu_fixed_layout in scripts/wine-env.sh).
FIXED_LAYOUT = ["setarch", os.uname().machine, "--addr-no-randomize"]
WINE_PROGRAMS = ("wine", "wineboot")


class E2EError(Exception):
    pass


def wait_for(what, predicate, timeout, step=0.2):
    """Polls predicate until it returns something true; raises E2EError after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise E2EError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(step)


def free_udp_port(span=1, low=20000, high=45000):
    """A port p such that p-1 .. p+span (TCP and UDP) are free on loopback."""
    for _ in range(200):
        p = random.randrange(low, high)
        socks = []
        try:
            for q in range(p - 1, p + span + 1):
                for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                    s = socket.socket(socket.AF_INET, kind)
                    socks.append(s)
                    s.bind(("127.0.0.1", q))
            return p
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise E2EError("no free port range found")


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


class Fleet:
    """Owns every process and temporary directory of one run."""

    def __init__(self, work=None, keep=False):
        self.work = work or tempfile.mkdtemp(prefix="kelu-e2e.")
        os.makedirs(self.work, exist_ok=True)
        self.keep = keep
        self.procs = []  # (name, Popen), stopped in reverse order
        self.prefixes = []
        self.displays = []
        self.base_prefix = None

    # -- processes --------------------------------------------------------------------------
    def spawn(self, name, argv, env=None, cwd=None, log=None):
        out = open(log or os.path.join(self.work, name + ".out"), "ab")
        full_env = dict(os.environ)
        full_env.update(env or {})
        if argv[0] in WINE_PROGRAMS:
            argv = FIXED_LAYOUT + list(argv)
        p = subprocess.Popen(argv, env=full_env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.STDOUT, start_new_session=True)
        out.close()
        self.procs.append((name, p))
        return p

    def stop(self, p, timeout=5):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(5)
        # A group may outlive its leader (cmd's children): make sure nothing of it stays.
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def run(self, argv, env=None, timeout=60, cwd=None, log=None):
        """Runs a short command to completion (output to a file, never a pipe we wait on)."""
        p = self.spawn(os.path.basename(argv[0]), argv, env=env, cwd=cwd, log=log)
        try:
            return p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop(p)
            raise E2EError("%s did not finish within %d s" % (" ".join(argv), timeout))
        finally:
            self.procs = [(n, q) for n, q in self.procs if q is not p]

    # -- displays ---------------------------------------------------------------------------
    def display(self, width, height, framebuffer=False):
        """A private Xvfb screen; with framebuffer its pixels can be read from a file."""
        fbdir = None
        extra = []
        if framebuffer:
            fbdir = tempfile.mkdtemp(prefix="fb.", dir=self.work)
            extra = ["-fbdir", fbdir]
        r, w = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0",
                              "%dx%dx24" % (width, height), "-nolisten", "tcp", "-noreset"] + extra,
                             pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(w)
        self.procs.append(("Xvfb", p))
        data = b""
        end = time.monotonic() + 15
        os.set_blocking(r, False)
        while not data.endswith(b"\n") and time.monotonic() < end:
            try:
                chunk = os.read(r, 16)
                if not chunk:
                    break
                data += chunk
            except BlockingIOError:
                time.sleep(0.05)
        os.close(r)
        if not data.strip():
            raise E2EError("Xvfb did not start")
        d = Display(self, ":" + data.decode().strip(), width, height)
        if fbdir:
            d.framebuffer = Framebuffer(os.path.join(fbdir, "Xvfb_screen0"))
        self.displays.append(d)
        return d

    # -- Wine prefixes ----------------------------------------------------------------------
    def make_base_prefix(self):
        if self.base_prefix:
            return self.base_prefix
        base = os.path.join(self.work, "prefix-base")
        env = dict(WINE_ENV, WINEPREFIX=base)
        env.pop("DISPLAY", None)
        self.run(["wineboot", "-i"], env=env, timeout=180)
        self.run(["wineserver", "-w"], env=env, timeout=60)
        self.base_prefix = base
        return base

    def prefix_copy(self, name):
        base = self.make_base_prefix()
        dst = os.path.join(self.work, "prefix-" + name)
        subprocess.run(["cp", "-a", base, dst], check=True, timeout=120)
        self.prefixes.append(dst)
        return dst

    def close(self):
        for prefix in self.prefixes + ([self.base_prefix] if self.base_prefix else []):
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, **WINE_ENV,
                                                          WINEPREFIX=prefix),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        for _, p in reversed(self.procs):
            self.stop(p)
        self.procs = []
        if not self.keep:
            shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Framebuffer:
    """The screen of an Xvfb started with -fbdir: an XWD file the server keeps up to date."""

    def __init__(self, path):
        import mmap
        import struct
        self.f = open(path, "rb")
        self.map = mmap.mmap(self.f.fileno(), 0, access=mmap.ACCESS_READ)
        head = struct.unpack(">25I", self.map[:100])
        header_size, self.width, self.height = head[0], head[4], head[5]
        self.bpp, self.stride, ncolors = head[11], head[12], head[19]
        self.offset = header_size + ncolors * 12
        if self.bpp != 32:
            raise E2EError("framebuffer with %d bits per pixel" % self.bpp)

    def px(self, x, y):
        i = self.offset + y * self.stride + x * 4
        b, g, r = self.map[i], self.map[i + 1], self.map[i + 2]
        return r, g, b


class Display:
    def __init__(self, fleet, name, width, height):
        self.fleet, self.name, self.width, self.height = fleet, name, width, height
        self.framebuffer = None

    def env(self):
        return {"DISPLAY": self.name}

    def tool(self, argv, timeout=20, log=None):
        return self.fleet.run(argv, env=self.env(), timeout=timeout, log=log)

    def screenshot(self, path, window="root"):
        if self.tool(["import", "-window", window, "-depth", "8", path], timeout=30) != 0:
            raise E2EError("screenshot of %s failed" % self.name)
        return path

    def find_window(self, name):
        out = os.path.join(self.fleet.work, "xdotool-search.txt")
        if os.path.exists(out):
            os.remove(out)
        self.tool(["xdotool", "search", "--onlyvisible", "--name", name], log=out)
        ids = [line.strip() for line in read_text(out).split() if line.strip().isdigit()]
        return ids[0] if ids else None

    def window_geometry(self, wid):
        out = os.path.join(self.fleet.work, "xdotool-geom.txt")
        if os.path.exists(out):
            os.remove(out)
        self.tool(["xdotool", "getwindowgeometry", "--shell", wid], log=out)
        vals = dict(line.split("=", 1) for line in read_text(out).split() if "=" in line)
        return tuple(int(vals[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def xdotool(self, *args):
        return self.tool(["xdotool"] + [str(a) for a in args])

    def set_clipboard(self, text):
        """Owns the X clipboard with text until the fleet closes (xclip keeps serving it)."""
        path = os.path.join(self.fleet.work, "clip-in.txt")
        with open(path, "w") as f:
            f.write(text)
        p = self.fleet.spawn("xclip", ["sh", "-c", 'exec xclip -quiet -selection clipboard -i "$0"', path],
                             env=self.env())
        time.sleep(0.3)
        return p

    def clipboard(self):
        out = os.path.join(self.fleet.work, "clip-out.txt")
        if os.path.exists(out):
            os.remove(out)
        self.tool(["xclip", "-o", "-selection", "clipboard"], timeout=10, log=out)
        return read_text(out)


class Relay:
    def __init__(self, fleet, binary, port=None, summary=5):
        self.fleet, self.binary, self.summary = fleet, binary, summary
        self.port = port or free_udp_port(span=2)
        self.proc = None
        self.log = os.path.join(fleet.work, "relay.log")

    def start(self):
        self.proc = self.fleet.spawn("relay", [self.binary, "--bind", "127.0.0.1", "--port",
                                               str(self.port), "--summary", str(self.summary)],
                                      log=self.log)

        def up():
            if self.proc.poll() is not None:
                raise E2EError("kelu-relay exited: " + read_text(self.log)[-500:])
            s = socket.socket()
            try:
                s.settimeout(0.2)
                s.connect(("127.0.0.1", self.port + 1))
                return True
            except OSError:
                return False
            finally:
                s.close()
        wait_for("kelu-relay to listen", up, 10)
        return self

    def stop(self):
        if self.proc:
            self.fleet.stop(self.proc)
            self.proc = None

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port


def settings_version():
    """The settings version this build writes, so stored values are taken as they are and not
    upgraded from an old layout."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "settings",
                          "settings_upgrade.h")
    import re
    found = re.search(r"kSettingsVersion = (\d+)", read_text(header))
    if not found:
        raise E2EError("kSettingsVersion not found in " + header)
    return int(found.group(1))


class Device:
    """One KeluDesk installation: its own prefix, folder, registry settings and UDP port."""

    def __init__(self, fleet, name, exe, display, kelu_id, port=None, relay=None, settings=None,
                 prefix=None):
        self.fleet, self.name, self.display, self.kelu_id = fleet, name, display, kelu_id
        self.port = port or free_udp_port(span=0)
        self.relay = relay
        self.prefix = prefix or fleet.prefix_copy(name)
        self.dir = os.path.join(fleet.work, "dev-" + name)
        os.makedirs(self.dir, exist_ok=True)
        shutil.copy(exe, os.path.join(self.dir, "KeluDesk.exe"))
        self.out = os.path.join(self.dir, "console.txt")
        self.proc = None
        values = {"SettingsVersion": settings_version(), "KeluId": kelu_id, "Port": self.port,
                  "InteractiveAccess": 2,
                  "StartWithWindows": 0, "AutoSetupDone": 1,
                  # Relay devices speak through the relay only, so the relay path is what is tested.
                  "AllowDirectLan": 0 if relay else 1,
                  "UseRelay": 1 if relay else 0, "RemoteKeluId": ""}
        if relay:
            values["RelayHost"] = relay.address
            # A relay fleet's list goes to RelayHost; the deployment file names one node.
            with open(os.path.join(self.dir, "deployed_ports.json"), "w") as f:
                f.write('{ "relay_host": "%s" }\n' % getattr(relay, "deploy_address",
                                                             relay.address))
        values.update(settings or {})
        self.write_settings(values)

    def env(self):
        env = dict(WINE_ENV, WINEPREFIX=self.prefix, **self.display.env())
        if not self.relay:
            env["KELU_RELAY"] = "0"  # direct LAN: no deployment file applies
        return env

    def write_settings(self, values):
        lines = ["Windows Registry Editor Version 5.00", "",
                 "[HKEY_CURRENT_USER\\Software\\KeluWare\\KeluDesk]"]
        for k, v in values.items():
            if isinstance(v, int):
                lines.append('"%s"=dword:%08x' % (k, v))
            else:
                lines.append('"%s"="%s"' % (k, str(v).replace("\\", "\\\\").replace('"', '\\"')))
        reg = os.path.join(self.dir, "settings.reg")
        with open(reg, "w", encoding="utf-8") as f:
            f.write("\r\n".join(lines) + "\r\n")
        if self.fleet.run(["wine", "regedit", "/S", reg], env=self.env(), timeout=60) != 0:
            raise E2EError("regedit failed for " + self.name)

    def read_setting(self, value):
        out = os.path.join(self.dir, "reg-query.txt")
        if os.path.exists(out):
            os.remove(out)
        self.fleet.run(["wine", "reg", "query", "HKCU\\Software\\KeluWare\\KeluDesk", "/v", value],
                       env=self.env(), timeout=60, log=out)
        for line in read_text(out).splitlines():
            parts = line.split(None, 2)
            if parts and parts[0] == value:
                return parts[2].strip() if len(parts) > 2 else ""
        return None

    def start(self, *args):
        if self.proc and self.proc.poll() is None:
            raise E2EError(self.name + " is already running")
        open(self.out, "wb").close()
        self.proc = self.fleet.spawn(self.name, ["wine", "cmd", "/c", "KeluDesk.exe"] +
                                     [str(a) for a in args], env=self.env(), cwd=self.dir,
                                     log=self.out)
        return self

    def host(self):
        return self.start("--host", self.port)

    def connect_lan(self, host):
        return self.start("--connect", "127.0.0.1", host.port, "--session", host.kelu_id)

    def connect_relay(self, host):
        return self.start("--connect", "127.0.0.1", self.port, "--session", host.kelu_id)

    def output(self):
        return read_text(self.out)

    def wait_output(self, text, timeout=60, after=0):
        def seen():
            if self.proc is not None and self.proc.poll() is not None and text not in self.output()[after:]:
                raise E2EError("%s exited (%s) before printing %r:\n%s" %
                               (self.name, self.proc.returncode, text, self.output()[-2000:]))
            return text in self.output()[after:]
        wait_for("%s to print %r" % (self.name, text), seen, timeout)

    def wine(self, argv, timeout=60, log=None):
        return self.fleet.run(["wine"] + [str(a) for a in argv], env=self.env(),
                              timeout=timeout, cwd=self.dir, log=log)

    def spawn_wine(self, name, argv):
        return self.fleet.spawn(self.name + "-" + name, ["wine"] + [str(a) for a in argv],
                                env=self.env(), cwd=self.dir)

    def stop(self):
        """Ends every program of this device (its Wine server goes down with them)."""
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, **self.env()),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        if self.proc:
            self.fleet.stop(self.proc)
            self.proc = None
