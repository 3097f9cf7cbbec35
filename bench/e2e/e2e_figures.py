#!/usr/bin/env python3
"""The figures a user feels, from real KeluDesk.exe devices under Wine (not a test):

  time from `--connect` to the host's picture on the viewer's screen,
  viewer frames per second while the host's screen changes continuously,
  bytes per second on the wire,
  click latency from a click injected into the viewer to the click in the host's window
  (median and 99th percentile), and the time from a change on the host's screen followed by a
  pointer move in the viewer to the changed picture;
  a still session: bytes per second and each process's share of a core (the host's and the
  client's KeluDesk.exe, from /proc), and the same share while the screen changes;
  a change on the host's screen -> the picture in the viewer with no input at all (median, 95th
  percentile, worst), and on the LAN the same through a forwarder that drops 2 % and 5 % of the
  host's datagrams at random (--losses);
  the mean JPEG quality and picture scale the host used while the screen changed (from the
  host's log, which writes a summary of the pictures it sent each second).

With --shape RATE (e.g. 2mbit) the whole run happens in a network namespace of its own whose
loopback has an MTU of 1500 and is shaped by `tc qdisc ... tbf rate RATE`: every byte between
the devices and the relay passes that loopback, so through the relay each picture crosses the
shaped link twice (host -> relay, relay -> client). It needs root; the script says what it set
up and removes the namespace at the end.

    python3 bench/e2e/e2e_figures.py --exe build/win/src/app/KeluDesk.exe \\
        --probe build/win/tests/e2e/e2e_probe.exe --relay build/rel/server/kelu-relay \\
        [--modes lan relay] [--sizes 1024x640 1280x720] [--clicks 200] [--changes 20]
        [--shape 2mbit]

The viewer's picture is read from the client's Xvfb framebuffer file, so frames are counted as
painted, without X round trips. LAN traffic passes a counting UDP forwarder; relay traffic is
the relay's own byte count.
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
from kelu_e2e import Device, E2EError, Fleet, Forwarder, Relay, read_text, wait_for  # noqa
import e2e_cases  # noqa: E402
import picture  # noqa: E402


SHAPED_ENV = "KELU_FIGURES_SHAPED"


def shape_and_rerun(rate):
    """Runs this script again inside a fresh network namespace whose loopback is shaped."""
    ns = "kelu-figures-%d" % os.getpid()
    burst = "16kb"
    latency = "300ms"
    steps = [["ip", "netns", "add", ns],
             ["ip", "netns", "exec", ns, "ip", "link", "set", "lo", "mtu", "1500", "up"],
             ["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", "lo", "root", "tbf",
              "rate", rate, "burst", burst, "latency", latency]]
    try:
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True)
            if done.returncode != 0:
                print("cannot shape the link: %s: %s" % (" ".join(step), done.stderr.strip()),
                      flush=True)
                return 1
        print("shaped: network namespace %s, loopback MTU 1500, tc tbf rate %s burst %s "
              "latency %s (through the relay every byte passes it twice)"
              % (ns, rate, burst, latency), flush=True)
        env = dict(os.environ, **{SHAPED_ENV: rate})
        return subprocess.run(["ip", "netns", "exec", ns, sys.executable] + sys.argv,
                              env=env).returncode
    finally:
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def host_picture_figures(stats, since, until):
    """Mean quality and scale of the pictures the host sent between two wall-clock times,
    from its summary lines (one a second while pictures go out, see KELU_PICTURE_STATS)."""
    pics = q = s = 0.0
    for line in read_text(stats).splitlines():
        m = re.match(r"(\d+-\d+-\d+ \d+:\d+:\d+\.\d+).*pictures: (\d+) in [\d.]+ s, "
                     r"quality ([\d.]+), size ([\d.]+)%", line)
        if not m:
            continue
        t = time.mktime(time.strptime(m.group(1)[:19], "%Y-%m-%d %H:%M:%S")) + \
            float("0" + m.group(1)[19:])
        if since <= t <= until + 1.5:
            n = int(m.group(2))
            pics += n
            q += n * float(m.group(3))
            s += n * float(m.group(4))
    return (q / pics, s / pics) if pics else (None, None)


def relay_bytes(relay):
    found = re.findall(r"bytes forwarded (\d+)", read_text(relay.log))
    return int(found[-1]) if found else None


def device_pids(device):
    """The Wine processes running this device's KeluDesk.exe (found by their prefix)."""
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read()
            if b"KeluDesk.exe" not in cmd or b"cmd" in cmd.split(b"\0")[0]:
                continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            if ("WINEPREFIX=" + device.prefix).encode() in env:
                pids.append(pid)
        except OSError:
            continue
    return pids


def cpu_seconds(pids):
    tick = os.sysconf("SC_CLK_TCK")
    total = 0.0
    for pid in pids:
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except (OSError, IndexError, ValueError):
            pass
    return total


class CpuMeter:
    """Share of one core used by each device's process between start() and stop()."""

    def __init__(self, devices):
        self.pids = {d.name: device_pids(d) for d in devices}

    def start(self):
        self.t = time.monotonic()
        self.c = {n: cpu_seconds(p) for n, p in self.pids.items()}

    def stop(self):
        span = time.monotonic() - self.t
        return {n: 100.0 * (cpu_seconds(p) - self.c[n]) / span for n, p in self.pids.items()}


def change_latencies(probe, fb, spot, count, first_pattern, after=None):
    """Host screen change -> viewer picture, with no input: the probe repaints (its stamped
    answer says when) and the viewer's framebuffer is watched at one spot."""
    lat = []
    for k in range(count):
        old = fb.px(*spot)
        before = len(probe.lines())
        probe.command("pattern %d" % (first_pattern + k))
        try:
            line = wait_for("the repaint", lambda: next(
                (l for l in probe.lines()[before:] if l.startswith("ok pattern")), None), 5,
                step=0.005)
            painted = int(line.rsplit("t=", 1)[1]) / 1000.0
            if after:
                after(k)
            wait_for("the change in the viewer", lambda: fb.px(*spot) != old, 8, step=0.002)
            lat.append(time.time() - painted)
        except E2EError:
            lat.append(None)
        time.sleep(0.3 + 0.4 * random.random())
    return lat


def summarise(fig, name, lat):
    got = [v for v in lat if v is not None]
    fig[name + "_arrived"] = "%d/%d" % (len(got), len(lat))
    if got:
        fig[name + "_ms_median"] = statistics.median(got) * 1000
        fig[name + "_ms_p95"] = pct(got, 0.95) * 1000
        fig[name + "_ms_worst"] = max(got) * 1000


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(q * (len(v) - 1))))]


def one(args, mode, width, height, loss=0.0):
    fig = {}
    work = os.path.join(args.keep, "%s-%dx%d" % (mode, width, height)) if args.keep else None
    with Fleet(work=work, keep=bool(work)) as fleet:
        relay = Relay(fleet, args.relay, summary=1).start() if mode == "relay" else None
        d_host = fleet.display(width, height)
        # The client's screen of the end-to-end tests: under Wine without a window manager a
        # maximised window keeps an X window about 1280 wide and shows only its top 740 rows or
        # so, so a larger screen would not help. A host screen wider than 1280 is asked for at
        # most 1152 wide and shown at its own size, whole below the toolbar.
        d_client = fleet.display(e2e_cases.CLIENT_W, e2e_cases.CLIENT_H, framebuffer=True)
        view = {"MaxWidth": 1152, "ViewMode": 1} if width > 1280 else {}
        host = Device(fleet, "host", args.exe, d_host, e2e_cases.new_id(), relay=relay)
        # The host appends a summary of the pictures it sent each second to this file.
        stats = os.path.join(host.dir, "picture-stats.txt")
        host_env = host.env
        host.env = lambda: dict(host_env(), KELU_PICTURE_STATS="Z:" + stats.replace("/", "\\"))
        probe = e2e_cases.Probe(host, args.probe, stamp=True)
        # The client's datagrams pass a forwarder that notes when its first Hello leaves: to
        # the host directly, or to the relay's UDP port (the relay's TCP ports stay its own).
        fwd = Forwarder(relay.port if relay else 0, loss=loss)
        through = dict(view)
        if relay:
            through.update({"RelayHost": "127.0.0.1:%d" % fwd.port, "RelayUdpPort": fwd.port,
                            "RelaySignalingPort": relay.port - 1,
                            "RelayVideoPort": relay.port + 1})
        client = Device(fleet, "client", args.exe, d_client, e2e_cases.new_id(), relay=relay,
                        settings=through)
        if relay:
            # The deployment file's ports win over the registry's: its UDP port goes through too.
            with open(os.path.join(client.dir, "deployed_ports.json"), "w") as f:
                f.write('{ "relay_host": "%s", "KELU_UDP_PORT": %d }\n' % (relay.address, fwd.port))
        host.host()
        host.wait_output("Listening mode", 90)
        if not relay:
            fwd.host = ("127.0.0.1", host.port)
        session = e2e_cases.Session(client, host, fleet.work)
        fb = d_client.framebuffer
        try:
            t0 = time.monotonic()
            if relay:
                client.connect_relay(host)
            else:
                client.start("--connect", "127.0.0.1", fwd.port, "--session", host.kelu_id)
            # First picture: the probe's top-left marker appears in the client's framebuffer.
            def marker():
                for y in range(0, fb.height, 8):
                    for x in range(0, fb.width, 8):
                        p = fb.px(x, y)
                        if p[0] > 200 and p[1] < 60 and p[2] > 200:
                            return True
                return False
            wait_for("the first frame", marker, 90, step=0.01)
            shown = time.monotonic()
            fig["start_to_frame_s"] = shown - t0
            if fwd.first is not None:
                fig["hello_to_frame_s"] = shown - fwd.first
            m = session.matches(60)
            spot = session.to_viewer(m, 95, 95)
            if loss:
                # Under loss only the change latency is measured.
                summarise(fig, "change_at_%d%%_loss" % round(loss * 100),
                          change_latencies(probe, fb, spot, args.changes, 300))
                fig["datagrams_dropped"] = fwd.dropped
                return fig

            # A still session: bytes per second and each process's share of a core.
            cpu = CpuMeter([host, client])
            time.sleep(2.0)
            b0 = relay_bytes(relay) if relay else fwd.bytes
            cpu.start()
            time.sleep(args.seconds)
            use = cpu.stop()
            if relay:
                time.sleep(1.2)
            b1 = relay_bytes(relay) if relay else fwd.bytes
            if b0 is not None and b1 is not None:
                fig["still_bytes_per_s"] = (b1 - b0) / (args.seconds + (1.2 if relay else 0))
            fig["still_cpu_host_pct"] = use["host"]
            fig["still_cpu_client_pct"] = use["client"]

            # Change on the host's screen -> picture in the viewer, nobody touching anything.
            # (The probe's pictures repeat every 200: picture 200 would be the first one again.)
            summarise(fig, "change_no_input", change_latencies(probe, fb, spot, args.changes, 201))

            # Frames per second while every block of the host's screen changes each 16 ms. Over
            # the relay the stream sends the region under the pointer, once per new region: the
            # pointer alternates between two blocks and both are watched. Samples sit above and
            # left of the pointer, where Xvfb's cursor is not drawn.
            probe.command("cycle 16")
            spots = [session.to_viewer(m, 95, 95)] + ([session.to_viewer(m, 175, 95)] if relay else [])
            moving = threading.Event()

            def wiggle():
                k = 0
                while not moving.is_set():
                    k += 1
                    x, y = session.to_viewer(m, 130 + 80 * (k % 2), 135)
                    d_client.xdotool("mousemove", x, y)
                    time.sleep(0.06)
            mover = threading.Thread(target=wiggle, daemon=True) if relay else None
            if mover:
                mover.start()
            time.sleep(1.0)
            b0 = relay_bytes(relay) if relay else fwd.bytes
            cpu.start()
            wall0 = time.time()
            changes, last, end = 0, [fb.px(x, y) for x, y in spots], time.monotonic() + args.seconds
            start = time.monotonic()
            while time.monotonic() < end:
                now = [fb.px(x, y) for x, y in spots]
                if now != last:
                    changes += 1
                    last = now
                time.sleep(0.002)
            span = time.monotonic() - start
            use = cpu.stop()
            fig["busy_cpu_host_pct"] = use["host"]
            fig["busy_cpu_client_pct"] = use["client"]
            if relay:
                time.sleep(1.2)  # the relay's next summary line
            b1 = relay_bytes(relay) if relay else fwd.bytes
            moving.set()
            if mover:
                mover.join(5)
            fig["viewer_fps"] = changes / span
            quality, scale = host_picture_figures(stats, wall0, wall0 + span)
            if quality is not None:
                fig["busy_quality_mean"] = quality
                fig["busy_scale_pct_mean"] = scale
            if b0 is not None and b1 is not None:
                fig["bytes_per_s"] = (b1 - b0) / (span + (1.2 if relay else 0))
            probe.command("cycle 0")
            time.sleep(1.0)

            # Click latency over many clicks at distinct points.
            lat = []
            for i in range(args.clicks):
                hx, hy = 200 + (i * 37) % (width - 400), 150 + (i * 53) % (height - 300)
                vx, vy = session.to_viewer(m, hx, hy)
                d_client.xdotool("mousemove", vx, vy)
                before = len(probe.lines())
                t = time.time()
                d_client.xdotool("click", 1)
                try:
                    line = wait_for("click %d" % i, lambda: next((l for l in probe.lines()[before:]
                                                                  if l.startswith("click ")), None),
                                    3, step=0.002)
                    lat.append(int(line.rsplit("t=", 1)[1]) / 1000.0 - t)
                except E2EError:
                    pass
            if lat:
                fig["click_ms_median"] = statistics.median(lat) * 1000
                fig["click_ms_p99"] = pct(lat, 0.99) * 1000
                fig["clicks"] = "%d/%d" % (len(lat), args.clicks)

            # Change on the host's screen with a pointer move in the viewer right after it (the
            # move wakes the host at once instead of its timer): from the repaint to the viewer.
            def moved(k):
                x, y = session.to_viewer(m, 160 + 80 * (k % 8) + 40, 280)
                d_client.xdotool("mousemove", x + k % 3, y + k % 2)
            summarise(fig, "change_with_pointer",
                      change_latencies(probe, fb, spot, args.changes, 100, after=moved))
        finally:
            fwd.close()
    return fig


def show(mode, size, fig):
    # The machine is shared: each line carries the load average at its end.
    fig["load"] = "%.2f/%.2f/%.2f" % os.getloadavg()
    shaped = os.environ.get(SHAPED_ENV)
    if shaped:
        mode = "%s@%s" % (mode, shaped)
    print("%-5s %-9s " % (mode, size) + "  ".join(
        "%s=%s" % (k, ("%.1f" % v) if isinstance(v, float) else v) for k, v in fig.items()),
        flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--relay", required=True)
    ap.add_argument("--modes", nargs="*", default=["lan", "relay"])
    # Host screens the client's 1280 x 800 screen shows whole (see `one`).
    ap.add_argument("--sizes", nargs="*", default=["1024x640", "1280x720"])
    ap.add_argument("--clicks", type=int, default=200)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--changes", type=int, default=20,
                    help="screen changes timed per run (no input)")
    ap.add_argument("--losses", nargs="*", type=float, default=[0.02, 0.05],
                    help="LAN datagram loss rates for the change-latency runs")
    ap.add_argument("--keep", help="keep each run's work folder (logs, screenshots) under this one")
    ap.add_argument("--shape", help="run in a network namespace whose loopback is shaped to this "
                    "rate (tc tbf, e.g. 2mbit)")
    args = ap.parse_args()
    if args.shape and not os.environ.get(SHAPED_ENV):
        return shape_and_rerun(args.shape)
    for mode in args.modes:
        for size in args.sizes:
            w, h = map(int, size.split("x"))
            try:
                fig = one(args, mode, w, h)
            except Exception as e:
                print("%-5s %-9s failed: %s" % (mode, size, e), flush=True)
                if args.keep:
                    import traceback
                    traceback.print_exc()
                continue
            show(mode, size, fig)
            if mode != "lan":
                continue
            for loss in args.losses:
                try:
                    show(mode, size, one(args, mode, w, h, loss))
                except Exception as e:
                    print("%-5s %-9s loss %.0f%% failed: %s" % (mode, size, loss * 100, e),
                          flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
