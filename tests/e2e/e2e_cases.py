#!/usr/bin/env python3
"""End-to-end cases: KeluDesk.exe devices in real sessions, direct on loopback ("lan"),
through a real kelu-relay ("relay") and through a fleet of three relay nodes sharing a
redis-server ("fleet"), and a host's access settings ("access"). Prints one line per case and
exits 1 if any failed.

    python3 tests/e2e/e2e_cases.py lan|relay|fleet|access --exe KeluDesk.exe --probe e2e_probe.exe
            --relay kelu-relay [--keep DIR] [--only NAME ...]
"""
import argparse
import hashlib
import os
import random
import shutil
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kelu_e2e import (E2EError, Device, Fleet, Forwarder, HelloFlood, Relay,  # noqa: E402
                      Sniffer, free_udp_port, read_text, readable_on_the_wire, wait_for)
import file_cases  # noqa: E402
import picture  # noqa: E402

VIEWER = "KeluDesk Viewer"
CONSENT = "KeluDesk - Connection Request"
# A device whose own port is taken (a LAN connect on this one machine uses the host's port
# number) ends without "Listening for new connections...".
ENDED = "Session ended."
SCREEN_CLASS = "KeluReachSettings"  # the sessions screen
REMOTE_ID_BOX, CONNECT_BUTTON = 106, 112
HOST_W, HOST_H = 1024, 640
CLIENT_W, CLIENT_H = 1280, 800


def viewer_open(device, timeout):
    """A session shows itself by its viewer window: the console form prints no progress for
    the client side (its log is off)."""
    return wait_for("%s's viewer window" % device.name,
                    lambda: device.display.find_window(VIEWER), timeout, step=0.5)


def viewer_absent(device, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if device.display.find_window(VIEWER):
            raise E2EError("%s has a viewer window" % device.name)
        time.sleep(0.5)


def secure_attention_seen(lines):
    """Delete pressed while Control and Alt are down: their last events before it are presses."""
    held = {}
    for line in lines:
        parts = line.split()
        if len(parts) >= 2 and parts[0] in ("key", "keyup") and parts[1].isdigit():
            vk = int(parts[1])
            if vk == 46 and parts[0] == "key" and held.get(17) and held.get(18):
                return True
            held[vk] = parts[0] == "key"
    return False


def give_probe(args, *devices):
    """The probe beside KeluDesk.exe, for pressing buttons and closing windows in that prefix."""
    for d in devices:
        shutil.copy(args.probe, os.path.join(d.dir, "e2e_probe.exe"))


def new_id():
    return "".join(random.choice("123456789") for _ in range(9))


def spaced(kelu_id):
    return "%s %s %s" % (kelu_id[:3], kelu_id[3:6], kelu_id[6:])


class Probe:
    """The recording window on a host device's display."""

    def __init__(self, device, probe_exe, stamp=False):
        """With stamp, each line the probe records ends in " t=MS" (wall clock, for figures)."""
        self.device = device
        self.exe = os.path.join(device.dir, "e2e_probe.exe")
        with open(probe_exe, "rb") as src, open(self.exe, "wb") as dst:
            dst.write(src.read())
        self.log = os.path.join(device.dir, "probe.log")
        self.control = os.path.join(device.dir, "probe.ctl")
        open(self.control, "w").close()
        device.spawn_wine("probe", ["e2e_probe.exe", "--log", "probe.log", "--control",
                                    "probe.ctl"] + (["--stamp"] if stamp else []))
        wait_for("the probe window", lambda: "ready" in read_text(self.log), 60)

    def lines(self):
        return read_text(self.log).splitlines()

    def command(self, line):
        with open(self.control, "a") as f:
            f.write(line + "\n")
        wait_for("the probe to take %r" % line,
                 lambda: any(l.split(" t=")[0] == "ok " + line for l in self.lines()), 15)

    def wait_line(self, what, predicate, timeout=20):
        return wait_for(what, lambda: next((l for l in self.lines() if predicate(l)), None),
                        timeout)


class Session:
    """Viewer-side helpers for a client device whose viewer shows a probe's picture."""

    def __init__(self, client, host, work):
        self.client, self.host, self.work = client, host, work
        self.n = 0

    def viewer(self, timeout=60):
        return wait_for("the viewer window", lambda: self.client.display.find_window(VIEWER),
                        timeout, step=0.5)

    def shots(self):
        self.n += 1
        h = os.path.join(self.work, "host-%d.ppm" % self.n)
        c = os.path.join(self.work, "viewer-%d.ppm" % self.n)
        self.host.display.screenshot(h)
        self.client.display.screenshot(c)
        return picture.read_ppm(h), picture.read_ppm(c)

    def matches(self, timeout=30, nudge=None, region=None, mapping=None):
        """Waits until the viewer shows the host's screen (or the region x0, y0, x1, y1 of it);
        returns the picture mapping. A region is looked up with a known mapping."""
        last = [None]

        def check():
            if nudge:
                nudge()
            host, view = self.shots()
            found = mapping or picture.locate(view, host.width, host.height)
            if not found:
                last[0] = "markers not found in the viewer"
                return None
            diff = picture.difference(host, view, found, region=region)
            last[0] = "mean difference %.1f" % diff
            return found if diff < picture.JPEG_TOLERANCE else None
        try:
            return wait_for("the viewer to show the host's screen", check, timeout, step=1.0)
        except E2EError as e:
            raise E2EError("%s (%s)" % (e, last[0]))

    def toolbar(self):
        """The viewer toolbar's middle row and the Display button's columns (the second run
        of the buttons' green on that row)."""
        _, view = self.shots()
        for y in range(view.height):
            runs, start = [], None
            for x in range(view.width + 1):
                p = view.px(x, y) if x < view.width else (0, 0, 0)
                green = p[0] < 30 and 160 < p[1] < 200 and 130 < p[2] < 170
                if green and start is None:
                    start = x
                elif not green and start is not None:
                    if x - start > 40:
                        runs.append((start, x))
                    start = None
            if len(runs) >= 2:
                return y + 8, runs[1]
        raise E2EError("the viewer's toolbar was not found")

    def figure_shown(self, toolbar_y, display_button):
        """Light text right of the Display button on the toolbar."""
        _, view = self.shots()
        x0 = display_button[1] + 8
        light = sum(1 for y in range(toolbar_y - 8, toolbar_y + 8)
                    for x in range(x0, min(view.width, x0 + 300))
                    if min(view.px(x, y)) > 150)
        return light > 20

    def to_viewer(self, mapping, x, y):
        ox, oy, sx, sy = mapping
        return int(round(ox + x * sx)), int(round(oy + y * sy))

    def focus_and_click(self, mapping, x, y):
        vx, vy = self.to_viewer(mapping, x, y)
        d = self.client.display
        d.xdotool("mousemove", vx, vy)
        time.sleep(0.2)
        d.xdotool("click", 1)


class Run:
    def __init__(self, args, fleet):
        self.args, self.fleet = args, fleet
        self.results = []

    def case(self, name, fn):
        if self.args.only and name not in self.args.only:
            return
        start = time.monotonic()
        try:
            fn()
            self.results.append((name, True, ""))
            print("PASS %-34s %5.1f s" % (name, time.monotonic() - start), flush=True)
        except Exception as e:  # one case failing must not stop the others
            detail = "".join(traceback.format_exception_only(type(e), e)).strip()
            self.results.append((name, False, detail))
            print("FAIL %-34s %5.1f s  %s" % (name, time.monotonic() - start, detail), flush=True)
            if self.args.verbose:
                traceback.print_exc()


def lan(args, fleet, run):
    d_host = fleet.display(HOST_W, HOST_H)
    d_client = fleet.display(CLIENT_W, CLIENT_H)
    d_third = fleet.display(CLIENT_W, CLIENT_H)
    host_received = os.path.join(fleet.work, "dev-host", "received")
    host = Device(fleet, "host", args.exe, d_host, new_id(),
                  settings={"InteractiveAccess": 1,
                            "ReceivedFilesFolder": file_cases.win_path(host_received)})
    probe = Probe(host, args.probe)
    client = Device(fleet, "client", args.exe, d_client, new_id())
    third = Device(fleet, "third", args.exe, d_third, "12345678")
    give_probe(args, client, third)
    s = Session(client, host, fleet.work)
    state = {}
    # The client reaches the host through a forwarder that can drop the host's datagrams.
    fwd = Forwarder(host.port)

    def banner():
        host.host()
        host.wait_output("Listening mode", 60)
        out = host.output()
        assert "KeluMate v" in out, out
        assert "Your Kelu ID: " + spaced(host.kelu_id) in out, out
        assert "UDP listen :%d  |  Direct LAN: on" % host.port in out, out
        assert "Relay:" not in out, out
        time.sleep(1)
        assert host.output().count("Listening mode") == 1, host.output()
    run.case("lan_banner_and_listening_hint", banner)

    def consent():
        client.start("--connect", "127.0.0.1", fwd.port, "--session", host.kelu_id)
        client.wait_output("Controlling Kelu ID " + spaced(host.kelu_id), 60)
        # The person at the client is told, in the console, what happens at each step.
        client.wait_output("Connecting to %s directly to 127.0.0.1:%d\u2026"
                           % (spaced(host.kelu_id), fwd.port), 10)
        client.wait_output("Waiting for the person at %s to accept\u2026" % spaced(host.kelu_id),
                           30)
        # No: the client is told and keeps asking; the host refuses it unasked for 30 s, then
        # the box comes back.
        if host.wine(["e2e_probe.exe", "--press", CONSENT, "&No"], timeout=60) != 0:
            raise E2EError("no consent box to answer No")
        refused_at = time.monotonic()
        client.wait_output("Device %s refused the connection." % spaced(host.kelu_id), 15)
        viewer_absent(client, 1.5)
        if host.wine(["e2e_probe.exe", "--press", CONSENT, "&Yes", "20"], timeout=60) == 0:
            raise E2EError("the host asked again within 20 s of a No")
        if host.wine(["e2e_probe.exe", "--press", CONSENT, "&Yes", "40"], timeout=80) != 0:
            raise E2EError("the consent box did not come back after No")
        if time.monotonic() - refused_at < 29:
            raise E2EError("the consent box came back too soon after No")
        viewer_open(client, 30)
        client.wait_output("Connected to %s (encrypted)." % spaced(host.kelu_id), 10)
    run.case("lan_consent_no_then_yes", consent)

    def screen():
        s.viewer()
        state["map"] = s.matches(45)
        probe.command("pattern 1")
        state["map"] = s.matches(30)
        # On request (Display menu, "Show link figures") the toolbar shows the link figure.
        toolbar, display_button = s.toolbar()
        assert not s.figure_shown(toolbar, display_button), "a figure before it was asked for"
        d = client.display
        d.xdotool("mousemove", display_button[0] + 20, toolbar)
        time.sleep(0.2)
        d.xdotool("click", 1)
        time.sleep(0.8)
        d.xdotool("key", "Up")  # the menu's last entry
        time.sleep(0.3)
        d.xdotool("key", "Return")
        wait_for("the link figure in the toolbar",
                 lambda: s.figure_shown(toolbar, display_button), 10, step=0.5)
    run.case("lan_screen_matches_and_follows", screen)

    def lost_chunks_repaired():
        # Every seventh video datagram is lost, the host's repeats of a picture as well: a
        # picture of many datagrams gets through only when the client asks for what it missed
        # and the host sends it. (The session is encrypted: the forwarder sees which datagrams
        # carry video, not which are requests or answers.)
        fwd.dropped = 0
        fwd.drop_every = 7
        try:
            probe.command("pattern 2")
            s.matches(30, mapping=state["map"])
        finally:
            fwd.drop_every = 0
        assert fwd.dropped > 0, fwd.dropped
    run.case("lan_lost_chunks_asked_for_and_resent", lost_chunks_repaired)

    def click_and_type():
        m = state["map"]
        s.focus_and_click(m, 300, 200)
        line = probe.wait_line("the click on the host", lambda l: l.startswith("click "))
        x, y = map(int, line.split()[1:3])
        # Within a tenth of a block: the viewer scales, and the picture's place in it is measured.
        assert abs(x - 300) <= 8 and abs(y - 200) <= 8, line
        client.display.xdotool("type", "--delay", "60", "kelu42")
        wait_for("typed text on the host", lambda: "".join(
            l[5:] for l in probe.lines() if l.startswith("char ")).endswith("kelu42"), 20)
        state["typed"] = ["kelu42"]
    run.case("lan_click_and_typed_text", click_and_type)

    def ctrl_alt_del():
        # The actions menu at the pointer, its first entry "Send Ctrl+Alt+Del".
        client.display.xdotool("key", "ctrl+shift+a")
        time.sleep(0.8)
        client.display.xdotool("key", "Down")
        time.sleep(0.3)
        client.display.xdotool("key", "Return")
        wait_for("Ctrl+Alt+Del on the host", lambda: secure_attention_seen(probe.lines()), 20)
    run.case("lan_ctrl_alt_del_from_menu", ctrl_alt_del)

    def clipboard():
        text = "from-client-%d" % random.randrange(10**6)
        client.display.set_clipboard(text)
        m = state["map"]
        s.focus_and_click(m, 500, 300)
        time.sleep(0.5)
        # Ctrl held a moment, as a person's finger is.
        client.display.xdotool("keydown", "ctrl")
        client.display.xdotool("key", "v")
        time.sleep(1.0)
        client.display.xdotool("keyup", "ctrl")
        probe.wait_line("the client's clipboard pasted on the host", lambda l: l == "paste " + text)
        back = "from-host-%d" % random.randrange(10**6)
        probe.command("clip " + back)
        wait_for("the host's clipboard on the client", lambda: client.display.clipboard() == back,
                 20, step=0.5)
        state.setdefault("secrets", []).extend([text, back])
    run.case("lan_clipboard_both_ways", clipboard)

    def nothing_readable_on_the_wire():
        # Everything the session sent passed the forwarder: no typed text, no clipboard text
        # and no picture can be read there, while the clear handshake marker can.
        assert fwd.bytes > 100000, fwd.bytes
        assert any(b"KSE1" in d for d in fwd.wire), "no encrypted handshake seen"
        found = readable_on_the_wire(fwd.wire, state.get("secrets", []),
                                     typed=state.get("typed", ["kelu42"]))
        assert not found, found
    run.case("lan_nothing_readable_on_the_wire", nothing_readable_on_the_wire)

    def close_and_second():
        mark = len(client.output())
        if client.wine(["e2e_probe.exe", "--close", VIEWER], timeout=30) != 0:
            raise E2EError("no viewer window to close")
        client.wait_output(ENDED, 30, after=mark)
        wait_for("RemoteKeluId emptied", lambda: client.read_setting("RemoteKeluId") == "", 20)
        # The host listens again: another device connects (this one's stored ID had 8 digits),
        # while a stranger at another address starts a new handshake every 100 ms.
        flood = HelloFlood(host.port, host.kelu_id)
        try:
            third.connect_lan(host)
            third.wait_output("Your Kelu ID: ", 60)
            out = third.output()
            assert "12345678" not in out.split("Your Kelu ID: ")[1].splitlines()[0], out
            host.wine(["e2e_probe.exe", "--press", CONSENT, "&Yes"], timeout=60)
            viewer_open(third, 30)
        finally:
            flood.close()
        # The stranger was answered, within its address's share only.
        assert 0 < flood.answers < flood.sent, (flood.answers, flood.sent)
        stored = third.read_setting("KeluId")
        assert stored and len(stored) == 9 and stored != "12345678", stored
        assert spaced(stored) in out, (stored, out)
    run.case("lan_close_viewer_then_second_client", close_and_second)

    def files_and_refusal():
        # Dropped onto the viewer, over the host's TCP session port.
        outbox = os.path.join(third.dir, "outbox", "lanset")
        file_cases.make_set(outbox, 64 << 20)
        file_cases.drop(third, outbox)
        file_cases.wait_same_tree(outbox, os.path.join(host_received, "lanset"), 90)
        # "Cancel all" in the transfers window: nothing stays on the host, not even in part.
        big = os.path.join(third.dir, "outbox", "cancelled.bin")
        with open(big, "wb") as f:
            for _ in range(256):
                f.write(os.urandom(1 << 20))
        file_cases.cancel_while_moving(third, big, host_received)
        # With "Screen Sharing" selected the host refuses, and the sender is told why.
        host.write_settings({"SelectedPermissionProfile": 1})
        try:
            mark = len(third.output())
            file_cases.drop(third, os.path.join(outbox, "one.bin"))
            third.wait_output("Not sent: one.bin: The remote device refused files: its "
                              "permission profile does not allow file transfer", 30, after=mark)
        finally:
            host.write_settings({"SelectedPermissionProfile": 0})
        assert not os.path.exists(os.path.join(host_received, "one.bin"))
    run.case("lan_files_sent_and_refused_by_screen_sharing", files_and_refusal)

    def from_sessions_screen():
        # The third device's session ends first, so the host has no controller.
        if third.display.find_window(VIEWER):
            mark = len(third.output())
            if third.wine(["e2e_probe.exe", "--close", VIEWER], timeout=30) != 0:
                raise E2EError("no viewer window to close on the third device")
            third.wait_output(ENDED, 30, after=mark)
        # A desktop user on the same LAN: the host's address and port are this device's
        # settings, and the ID is typed into the window.
        desk = Device(fleet, "desk", args.exe, fleet.display(CLIENT_W, CLIENT_H), new_id(),
                      port=host.port, settings={"HostIp": "127.0.0.1"})
        give_probe(args, desk)
        desk.start()  # no arguments: the sessions screen
        # Its port is the host's, taken on this one machine: it says so, and still connects.
        desk.wait_output("Cannot listen on UDP port %d: it is in use by another program."
                         % host.port, 60)
        if desk.wine(["e2e_probe.exe", "--set-text", SCREEN_CLASS, REMOTE_ID_BOX,
                      spaced(host.kelu_id)], timeout=60) != 0:
            raise E2EError("the remote-ID box of the sessions screen was not found")
        if desk.wine(["e2e_probe.exe", "--click", SCREEN_CLASS, CONNECT_BUTTON], timeout=60) != 0:
            raise E2EError("the connect button of the sessions screen was not found")
        desk.wait_output("Controlling Kelu ID " + spaced(host.kelu_id), 60)
        if host.wine(["e2e_probe.exe", "--press", CONSENT, "&Yes"], timeout=60) != 0:
            raise E2EError("no consent box for the sessions screen's connection")
        viewer_open(desk, 30)
        assert desk.read_setting("RemoteKeluId") == host.kelu_id
        s_desk = Session(desk, host, fleet.work)
        s_desk.matches(45)
    run.case("lan_connect_from_sessions_screen", from_sessions_screen)
    fwd.close()


def relay_cases(args, fleet, run):
    relay = Relay(fleet, args.relay).start()
    # What crosses loopback to and from the relay's three ports, as its operator or anyone on
    # the way would see it.
    try:
        sniffer = Sniffer([relay.port, relay.port + 1, relay.port + 2])
    except OSError as e:
        sniffer, sniff_error = None, e
    d_host = fleet.display(HOST_W, HOST_H)
    d_client = fleet.display(CLIENT_W, CLIENT_H)
    d_third = fleet.display(CLIENT_W, CLIENT_H)
    host_received = os.path.join(fleet.work, "dev-host", "received")
    client_received = os.path.join(fleet.work, "dev-client", "received")
    host = Device(fleet, "host", args.exe, d_host, new_id(), relay=relay,
                  settings={"ReceivedFilesFolder": file_cases.win_path(host_received)})
    probe = Probe(host, args.probe)
    client = Device(fleet, "client", args.exe, d_client, new_id(), relay=relay,
                    settings={"ReceivedFilesFolder": file_cases.win_path(client_received)})
    third = Device(fleet, "third", args.exe, d_third, new_id(), relay=relay)
    s = Session(client, host, fleet.work)
    give_probe(args, client, third)
    state = {}

    spot = (440, 280)  # inside one of the probe's blocks
    around = (spot[0] - 24, spot[1] - 24, spot[0] + 24, spot[1] + 24)

    def nudge():
        # A pointer move makes the host look at its screen at once, besides its own timer (to
        # distinct points, as the host ignores a move to where the pointer already is).
        m = state.get("map")
        if m:
            state["k"] = state.get("k", 0) + 1
            x, y = s.to_viewer(m, spot[0] + state["k"] % 5, spot[1] + state["k"] % 3)
            client.display.xdotool("mousemove", x, y)

    def region_follows(timeout):
        return s.matches(timeout, nudge=nudge, region=around, mapping=state["map"])

    def preset_key_and_not_online():
        # A PC whose registry holds only the relay an administrator rolled out before the first
        # start (no settings version, no Kelu ID, no deployment file; its port is not the
        # built-in one) uses that relay on its first run, and learns at once that the device it
        # asks for is not online.
        admin = Device(fleet, "admin", args.exe, fleet.display(CLIENT_W, CLIENT_H), "",
                       relay=relay)
        os.remove(os.path.join(admin.dir, "deployed_ports.json"))
        admin.fleet.run(["wine", "reg", "delete", "HKCU\\Software\\KeluWare\\KeluDesk", "/f"],
                        env=admin.env(), timeout=60)
        admin.write_settings({"RelayHost": relay.address})
        nobody = new_id()
        admin.start("--connect", "127.0.0.1", admin.port, "--session", nobody)
        admin.wait_output("Controlling Kelu ID " + spaced(nobody), 60)
        admin.wait_output("Device %s is not online." % spaced(nobody), 20)
        out = admin.output()
        assert "Relay: 127.0.0.1 (UDP %d, TCP %d)" % (relay.port, relay.port + 1) in out, out
        assert "Connecting to %s through 127.0.0.1\u2026" % spaced(nobody) in out, out
        admin.stop()
        assert admin.read_setting("RelayHost") == relay.address
        assert admin.read_setting("RelayServerHost") == "127.0.0.1"
        assert admin.read_setting("SettingsVersion") is not None
        # With no relay listening where the settings point, the person is told why.
        dead = free_udp_port(span=2)
        with open(os.path.join(admin.dir, "deployed_ports.json"), "w") as f:
            f.write('{ "relay_host": "127.0.0.1:%d" }\n' % dead)
        admin.write_settings({"RelayHost": "127.0.0.1:%d" % dead})
        admin.start("--connect", "127.0.0.1", admin.port, "--session", nobody)
        admin.wait_output("Cannot reach the relay 127.0.0.1: connection refused", 60)
        admin.stop()
    run.case("relay_preset_key_not_online_and_unreachable", preset_key_and_not_online)

    def own_id():
        third.start("--connect", "127.0.0.1", third.port, "--session", third.kelu_id)
        third.wait_output("cannot connect to your own ID", 60)
        wait_for("RemoteKeluId emptied", lambda: third.read_setting("RemoteKeluId") == "", 20)
        third.stop()
    run.case("relay_own_id_refused", own_id)

    def connect():
        host.host()
        host.wait_output("Listening mode", 60)
        assert "Relay: 127.0.0.1 (UDP %d, TCP %d)" % (relay.port, relay.port + 1) in \
            host.output(), host.output()
        client.connect_relay(host)
        viewer_open(client, 60)
        state["map"] = s.matches(60, nudge=nudge)
        # A change on the host's screen reaches the viewer with nobody touching anything.
        probe.command("pattern 2")
        s.matches(30, mapping=state["map"])
    run.case("relay_screen_matches_and_follows", connect)

    def still_stream_kept():
        # A still screen sends no frames; the client keeps its video stream all the same (the
        # relay logs each new video connection of the client).
        mark = len(read_text(relay.log))
        time.sleep(9)
        later = read_text(relay.log)[mark:]
        assert "VIDEO_CLIENT" not in later, later
        probe.command("pattern 1")
        s.matches(30, mapping=state["map"])
    run.case("relay_still_screen_keeps_the_stream", still_stream_kept)

    def click():
        s.focus_and_click(state["map"], 420, 260)
        line = probe.wait_line("the click on the host", lambda l: l.startswith("click "))
        x, y = map(int, line.split()[1:3])
        assert abs(x - 420) <= 8 and abs(y - 260) <= 8, line
        client.display.xdotool("type", "--delay", "60", "relay7typed")
        wait_for("typed text on the host", lambda: "".join(
            l[5:] for l in probe.lines() if l.startswith("char ")).endswith("relay7typed"), 20)
    run.case("relay_click_and_typed_text", click)

    def files_fetch():
        remote = os.path.join(host.dir, "shared")
        os.makedirs(os.path.join(remote, "logs"), exist_ok=True)
        with open(os.path.join(remote, "logs", "app.log"), "wb") as f:
            f.write(os.urandom(256 << 10))
        with open(os.path.join(remote, "readme.txt"), "w") as f:
            f.write("fetched " + file_cases.MARKER + "\n")
        file_cases.fetch_with_browser(client, remote)
        file_cases.wait_same_tree(remote, client_received, 60)
    run.case("relay_files_fetch_through_the_browser", files_fetch)

    def nothing_readable_on_the_wire():
        # The relay forwarded pictures, pointer and typed text it could not read.
        if sniffer is None:
            raise E2EError("cannot capture on loopback (root needed): %s" % sniff_error)
        flows = sniffer.data()
        # At least the full pictures of the session went by (a still screen sends little).
        assert max([len(f) for f in flows] or [0]) > 20000, [len(f) for f in flows]
        assert any(b"KSE1" in f for f in flows), "no encrypted handshake seen"
        found = readable_on_the_wire(flows, secrets=[file_cases.MARKER], typed=["relay7typed"])
        assert not found, found
    run.case("relay_nothing_readable_on_the_wire", nothing_readable_on_the_wire)

    def files_send_set():
        outbox = os.path.join(client.dir, "outbox", "set")
        file_cases.make_set(outbox, 64 << 20)
        file_cases.drop(client, outbox)
        file_cases.wait_same_tree(outbox, os.path.join(host_received, "set"), 180)
        host.wait_output("Received ", 10)
    run.case("relay_files_send_a_set", files_send_set)

    def busy():
        # The client controls the host; a third device that reaches the client's host is refused.
        third.start("--connect", "127.0.0.1", third.port, "--session", client.kelu_id)
        third.wait_output("Controlling Kelu ID", 60)
        third.wait_output("Device %s is busy." % spaced(client.kelu_id), 15)
        viewer_absent(third, 3)
        # Once the client's own session ends, the waiting device gets in.
        mark = len(client.output())
        if client.wine(["e2e_probe.exe", "--close", VIEWER], timeout=30) != 0:
            raise E2EError("no viewer window to close")
        client.wait_output(ENDED, 30, after=mark)
        viewer_open(third, 45)
        # The third device's person closes its viewer: the host is free again at once (a device
        # that vanishes without a word keeps the host until its heartbeat runs out).
        mark = len(third.output())
        if third.wine(["e2e_probe.exe", "--close", VIEWER], timeout=30) == 0:
            third.wait_output(ENDED, 30, after=mark)
        third.stop()
    run.case("relay_busy_while_controlling", busy)

    def restart():
        # After the busy case the client's session has ended: it reconnects first.
        if ENDED in client.output() or client.proc is None or client.proc.poll() is not None:
            client.stop()
            client.connect_relay(host)
        viewer_open(client, 60)
        state["map"] = s.matches(60, nudge=nudge)
        probe.command("pattern 4")
        region_follows(30)
        relay.stop()
        time.sleep(2)
        relay.start()
        # Datagrams and the video stream find the new relay by themselves.
        probe.command("pattern 3")
        region_follows(45)
    run.case("relay_restart_mid_session", restart)

    def files_resume():
        big = os.path.join(client.dir, "outbox", "resume", "resume.bin")
        os.makedirs(os.path.dirname(big), exist_ok=True)
        with open(big, "wb") as f:
            for _ in range(96):
                f.write(os.urandom(1 << 20))
        file_cases.resume_across_relay_restart(client, relay, big, host_received, 120)
    run.case("relay_files_resume_after_the_relay_restarts", files_resume)
    if sniffer:
        sniffer.close()

class NodeList:
    """A relay fleet as a device's settings name it: RelayHost lists the nodes, the deployment
    file names one of them (it sets the ports the nodes share)."""

    def __init__(self, addresses, port):
        self.address = " ".join("%s:%d" % (a, port) for a in addresses)
        self.deploy_address = "%s:%d" % (addresses[0], port)


def fleet_cases(args, fleet, run):
    """Two devices through a fleet: the client asks a node that does not hold the host, follows
    its redirect, and finds the host again after the host's node dies."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
    from fleet_peers import Fleet as RelayFleet, fnv1a
    nodes = RelayFleet(args.relay, fleet.work, nodes=3, lease=6)
    try:
        addrs, port = nodes.addresses, nodes.port
        host_id = new_id()
        own = fnv1a(host_id) % 3  # the node the host starts at
        other = (own + 2) % 3     # where the host will not go first when its node dies
        host = Device(fleet, "host", args.exe, fleet.display(HOST_W, HOST_H), host_id,
                      relay=NodeList(addrs, port))
        probe = Probe(host, args.probe)
        client = Device(fleet, "client", args.exe, fleet.display(CLIENT_W, CLIENT_H), new_id(),
                        relay=NodeList([addrs[other]], port))
        give_probe(args, client)
        s = Session(client, host, fleet.work)
        host.host()
        host.wait_output("Listening mode", 60)
        wait_for("the host to announce at its node",
                 lambda: "host %s online" % host_id in nodes.log(own), 30)

        def through_redirect():
            client.connect_relay(host)
            client.wait_output("Connecting through relay node %s:%d" % (addrs[own], port), 60)
            s.matches(60)
        run.case("fleet_session_through_a_redirect", through_redirect)

        def node_dies():
            nodes.kill_node(own)
            killed = time.monotonic()
            probe.command("pattern 4")
            # The host moves to the next node; the client, hearing nothing, asks its node again
            # and is sent there. The session resumes and the new picture arrives.
            s.matches(60)
            print("    picture follows %.0f s after the host's node died" %
                  (time.monotonic() - killed), flush=True)
            assert "host %s online" % host_id in nodes.log((own + 1) % 3)
        run.case("fleet_host_node_dies_session_resumes", node_dies)
    finally:
        nodes.close()


def password_hash(password, device_id):
    """The hash text a device stores for its unattended-access password (salted with its ID)."""
    salt = hashlib.sha256(b"KeluDesk/unattended/v1:" + device_id.encode()).digest()[:16]
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 100000, 32)
    return "pbkdf2:100000:" + key.hex()


def access_cases(args, fleet, run):
    """A host that accepts without asking only for its password, and only from its list."""
    password = "correct horse"
    d_host = fleet.display(HOST_W, HOST_H)
    host_id = new_id()
    ids = [new_id() for _ in range(3)]
    host = Device(fleet, "host", args.exe, d_host, host_id, settings={
        "InteractiveAccess": 2, "UnattendedPasswordHash": password_hash(password, host_id),
        "RestrictAccessAcl": 1, "AccessAllowedClients": ",".join(ids[:2])})
    # The connection password as an older version stored it (in the clear); it is read as is.
    right = Device(fleet, "right", args.exe, fleet.display(CLIENT_W, CLIENT_H), ids[0],
                   settings={"RemoteAccessPassword": password})
    wrong = Device(fleet, "wrong", args.exe, fleet.display(CLIENT_W, CLIENT_H), ids[1],
                   settings={"RemoteAccessPassword": "open sesame"})
    stranger = Device(fleet, "stranger", args.exe, fleet.display(CLIENT_W, CLIENT_H), ids[2],
                      settings={"RemoteAccessPassword": password})
    give_probe(args, host, right, wrong, stranger)
    host.host()
    host.wait_output("Listening mode", 60)

    def no_prompt(seconds_note):
        # The probe waits 10 s for the box; finding none is the expected outcome.
        if host.wine(["e2e_probe.exe", "--press", CONSENT, "&Yes"], timeout=40) == 0:
            raise E2EError("the host asked its user " + seconds_note)

    def right_password():
        # First contact: a console run sends its password to no device it has never met; it
        # says why, and the host asks its user (No here). The key it pinned lets the password
        # go the next time: in without a box.
        right.connect_lan(host)
        right.wait_output("the connection password is not sent to a device met for the first "
                          "time", 60)
        if host.wine(["e2e_probe.exe", "--press", CONSENT, "&No"], timeout=60) != 0:
            raise E2EError("a first contact without the password did not ask the host's user")
        right.stop()
        right.connect_lan(host)
        viewer_open(right, 60)
        no_prompt("although the right password was given")
        mark = len(right.output())
        if right.wine(["e2e_probe.exe", "--close", VIEWER], timeout=30) != 0:
            raise E2EError("no viewer window to close")
        right.wait_output(ENDED, 30, after=mark)
        right.stop()
    run.case("access_right_password_connects_unasked", right_password)

    def wrong_password():
        wrong.connect_lan(host)
        if host.wine(["e2e_probe.exe", "--press", CONSENT, "&No"], timeout=60) != 0:
            raise E2EError("a wrong password did not bring up the consent box")
        viewer_absent(wrong, 3)
        # It keeps asking, but a refused device is not asked about again for a while.
        no_prompt("again right after its user said No")
        wrong.stop()
    run.case("access_wrong_password_asks_and_no_refuses", wrong_password)

    def not_on_list():
        stranger.connect_lan(host)
        stranger.wait_output("Device %s refused the connection." % spaced(host.kelu_id), 60)
        no_prompt("about a device that is not on its access list")
        viewer_absent(stranger, 3)
        stranger.stop()
    run.case("access_list_refuses_unlisted_device", not_on_list)

    def neither_relay_nor_lan():
        # A device that can be reached neither directly nor through a relay says so, and listens.
        stranger.write_settings({"UseRelay": 0, "AllowDirectLan": 0, "RelayHost": ""})
        stranger.host()
        stranger.wait_output("Listening mode", 60)
        out = stranger.output()
        assert "Direct LAN: off" in out and "Relay:" not in out, out
        assert "[kelu] Direct LAN disabled \u2014 enable Kelu relay (direct IP) in Connection " \
            "settings." in out, out
        stranger.stop()
    run.case("console_warns_without_relay_or_lan", neither_relay_nor_lan)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["lan", "relay", "fleet", "access"])
    ap.add_argument("--exe", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--relay", required=True)
    ap.add_argument("--keep", help="keep the work folder (logs, screenshots) here")
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    for path in (args.exe, args.probe) + ((args.relay,) if args.mode in ("relay", "fleet") else ()):
        if not os.path.exists(path):
            print("missing: " + path)
            return 1
    started = time.monotonic()
    with Fleet(work=args.keep, keep=bool(args.keep)) as fleet:
        run = Run(args, fleet)
        try:
            {"lan": lan, "relay": relay_cases, "fleet": fleet_cases,
             "access": access_cases}[args.mode](args, fleet, run)
        except Exception as e:
            run.results.append(("setup", False, str(e)))
            print("FAIL setup: %s" % e, flush=True)
            traceback.print_exc()
        failed = [r for r in run.results if not r[1]]
        if failed:
            for dev in sorted(os.listdir(fleet.work)):
                if dev.startswith("dev-"):
                    print("---- %s console:\n%s" % (dev, read_text(os.path.join(
                        fleet.work, dev, "console.txt"))[-3000:]))
    print("%d passed, %d failed in %.0f s" % (len(run.results) - len(failed), len(failed),
                                               time.monotonic() - started))
    return 1 if failed or not run.results else 0


if __name__ == "__main__":
    sys.exit(main())
