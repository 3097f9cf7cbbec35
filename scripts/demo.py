#!/usr/bin/env python3
"""A live KeluDesk session on one Linux machine: a local kelu-relay, a host device with a lively
desktop on its own virtual display, and a client device whose viewer opens on $DISPLAY (or on a
private display, saving screenshots under build/run/). Started by `bash scripts/run.sh demo`.
"""
import argparse
import os
import random
import re
import shutil
import signal
import socket
import sys
import time

from kelu_devices import WINE_ENV, Device, Display, E2EError, Fleet, Relay, read_text, wait_for

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

VIEWER = "KeluDesk Viewer"


def say(text):
    print("demo: " + text, flush=True)


class Stop(Exception):
    pass


def on_signal(signum, frame):
    raise Stop()


def port_free(port):
    for p, kind in ((port - 1, socket.SOCK_STREAM), (port, socket.SOCK_DGRAM),
                    (port + 1, socket.SOCK_STREAM)):
        s = socket.socket(socket.AF_INET, kind)
        if kind == socket.SOCK_STREAM:
            # As the relay does: connections of an earlier run waiting to close do not count.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", p))
        except OSError:
            return False
        finally:
            s.close()
    return True


def main():
    ap = argparse.ArgumentParser(prog="run.sh demo")
    ap.add_argument("--seconds", type=int, default=0, help="stop after N seconds (default: Ctrl+C)")
    ap.add_argument("--exe", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--relay", required=True)
    ap.add_argument("--port", type=int, default=int(os.environ.get("KELU_RUN_RELAY_PORT", 50400)))
    args = ap.parse_args()
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)

    run_dir = os.path.join(root, "build", "run")
    work = os.path.join(run_dir, "demo")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for old in os.listdir(run_dir):
        if old.startswith("viewer-") and old.endswith(".png"):
            os.remove(os.path.join(run_dir, old))
    fleet = Fleet(work=work, keep=True)
    try:
        if not port_free(args.port):
            say("cannot start kelu-relay: port %d (UDP) or %d/%d (TCP) on 127.0.0.1 is taken. "
                "Stop what uses it or pick another with KELU_RUN_RELAY_PORT=PORT." %
                (args.port, args.port - 1, args.port + 1))
            return 1
        relay = Relay(fleet, args.relay, port=args.port)
        try:
            relay.start()
        except E2EError as e:
            say("cannot start kelu-relay on 127.0.0.1:%d: %s" % (args.port, e))
            return 1
        say("kelu-relay up on 127.0.0.1:%d (log %s)" % (relay.port, relay.log))

        # The Wine prefix is made once and kept (build/run/wine-base); each device gets a copy.
        base = os.path.join(run_dir, "wine-base")
        if not os.path.isdir(os.path.join(base, "drive_c")):
            say("making a Wine prefix (first run only, about a minute) in " + base)
            shutil.rmtree(base, ignore_errors=True)
            env = dict(WINE_ENV, WINEPREFIX=base)
            fleet.run(["wineboot", "-i"], env=env, timeout=300)
            fleet.run(["wineserver", "-w"], env=env, timeout=60)
        fleet.base_prefix = base

        host_display = fleet.display(1280, 720)
        say("host device: virtual display %s (1280x720), Wine prefix %s" %
            (host_display.name, os.path.join(work, "prefix-host")))
        host_id = "".join(random.choice("123456789") for _ in range(9))
        host = Device(fleet, "host", args.exe, host_display, host_id, relay=relay)
        # A lively desktop: a picture that changes every second, with a clock, and two windows.
        shutil.copy(args.probe, os.path.join(host.dir, "e2e_probe.exe"))
        host.spawn_wine("desktop", ["e2e_probe.exe", "--cycle", "1000", "--title",
                                    "KeluDesk demo desktop"])
        with open(os.path.join(host.dir, "welcome.txt"), "w") as f:
            f.write("This is the host device of the KeluDesk demo.\r\n"
                    "Type here from the viewer.\r\n")
        time.sleep(2)
        host.spawn_wine("notepad", ["notepad", "welcome.txt"])
        host.spawn_wine("mines", ["winemine"])
        # No window manager on the virtual display: spread the windows by hand.
        for title, x, y in (("Notepad", 430, 180), ("Mine", 140, 300)):
            try:
                wid = wait_for(title, lambda: host_display.find_window(title), 30, step=0.5)
                host_display.xdotool("windowmove", wid, x, y)
            except E2EError:
                pass
        host.host()
        host.wait_output("Your Kelu ID:", 120)
        say("host ID %s %s %s listening (console %s)" % (host_id[:3], host_id[3:6], host_id[6:],
                                                         host.out))

        if os.environ.get("DISPLAY"):
            client_display = Display(fleet, os.environ["DISPLAY"], 0, 0)
            say("client device: viewer opens on your display " + client_display.name)
            private = False
        else:
            # Wine without a window manager keeps a maximised window's X window about 1280
            # wide: a screen of that width shows the whole picture.
            client_display = fleet.display(1280, 800)
            say("client device: no $DISPLAY, so the viewer opens on the private virtual display "
                "%s; screenshots go to %s/viewer-NN.png" % (client_display.name, run_dir))
            private = True
        client = Device(fleet, "client", args.exe, client_display,
                        "".join(random.choice("123456789") for _ in range(9)), relay=relay)
        client.connect_relay(host)
        say("client connecting through the relay to %s (console %s)" % (host_id, client.out))
        # The viewer window opens with the session's first frame.
        wait_for("the viewer window", lambda: client_display.find_window(VIEWER), 120, step=0.5)
        say("connected: the viewer shows the host's screen; Ctrl+C ends the demo" +
            ("" if not args.seconds else " (or it ends after %d s)" % args.seconds))
        say("through a relay the host sends its picture when the pointer moves or clicks in the "
            "viewer: move over a window or click to bring its changes")

        started = time.monotonic()
        last_shot = 0.0
        last_count, last_t = relay_counts(relay.log), time.monotonic()
        shot = 0
        while not args.seconds or time.monotonic() - started < args.seconds:
            time.sleep(1)
            if client.proc.poll() is not None:
                say("the client ended:\n" + client.output()[-1000:])
                return 1
            now = time.monotonic()
            if now - last_t >= 5:
                count = relay_counts(relay.log)
                if count and last_count:
                    span = now - last_t
                    say("frames received: %.1f per second (%.0f KB/s through the relay)" % (
                        (count[1] - last_count[1]) / span, (count[0] - last_count[0]) / span / 1024))
                last_count, last_t = count, now
            if private and now - last_shot >= 5:
                shot += 1
                path = os.path.join(run_dir, "viewer-%02d.png" % shot)
                try:
                    client_display.screenshot(path)
                    say("screenshot " + path)
                except E2EError as e:
                    say(str(e))
                last_shot = now
        say("time is up")
        return 0
    except Stop:
        say("stopping")
        return 0
    except E2EError as e:
        say("failed: %s" % e)
        return 1
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        fleet.close()
        say("everything stopped; logs are in " + work)


def relay_counts(log):
    """(bytes, pictures) the relay has forwarded so far, from its last summary line."""
    found = re.findall(r"bytes forwarded (\d+), pictures forwarded (\d+)", read_text(log))
    return (int(found[-1][0]), int(found[-1][1])) if found else None


if __name__ == "__main__":
    sys.exit(main())
