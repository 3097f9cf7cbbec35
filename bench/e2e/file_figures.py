#!/usr/bin/env python3
"""File transfer figures from two real KeluDesk.exe devices under Wine (not a test):

  MB/s of one file sent by dropping it onto the viewer, on the LAN (the host's TCP session port)
  and through a kelu-relay (its file port), until the file is on the host under its name with
  the same SHA-256;
  the peak memory (VmHWM) of both devices' KeluDesk.exe processes after the transfer;
  the viewer's frames per second while the host's screen changes, without a transfer and
  during one.

    python3 bench/e2e/file_figures.py --exe build/win/src/app/KeluDesk.exe \\
        --probe build/win/tests/e2e/e2e_probe.exe --relay build/rel/server/kelu-relay \\
        [--modes lan relay] [--mb 256] [--seconds 5]
"""
import argparse
import hashlib
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import e2e_cases  # noqa: E402
import file_cases  # noqa: E402
from e2e_figures import device_pids  # noqa: E402
from kelu_e2e import Device, Fleet, Relay, wait_for  # noqa: E402


def peak_mb(device):
    peak = 0
    for pid in device_pids(device):
        try:
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]) / 1024.0)
        except OSError:
            pass
    return peak


def frames_per_second(fb, spot, seconds):
    changes, last = 0, fb.px(*spot)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        now = fb.px(*spot)
        if now != last:
            changes += 1
            last = now
        time.sleep(0.002)
    return changes / seconds


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def one(args, mode):
    fig = {}
    with Fleet() as fleet:
        relay = Relay(fleet, args.relay).start() if mode == "relay" else None
        received = os.path.join(fleet.work, "dev-host", "received")
        host = Device(fleet, "host", args.exe, fleet.display(1024, 640), e2e_cases.new_id(),
                      relay=relay, settings={"ReceivedFilesFolder": file_cases.win_path(received)})
        client = Device(fleet, "client", args.exe,
                        fleet.display(e2e_cases.CLIENT_W, e2e_cases.CLIENT_H, framebuffer=True),
                        e2e_cases.new_id(), relay=relay)
        probe = e2e_cases.Probe(host, args.probe)
        e2e_cases.give_probe(args, client)
        host.host()
        host.wait_output("Listening mode", 90)
        if relay:
            client.connect_relay(host)
        else:
            client.start("--connect", "127.0.0.1", host.port, "--session", host.kelu_id)
        session = e2e_cases.Session(client, host, fleet.work)
        m = session.matches(90)
        spot = session.to_viewer(m, 95, 95)
        fb = client.display.framebuffer
        probe.command("cycle 33")
        time.sleep(1.0)
        fig["fps_without_transfer"] = frames_per_second(fb, spot, args.seconds)

        source = os.path.join(client.dir, "outbox", "big.bin")
        os.makedirs(os.path.dirname(source), exist_ok=True)
        with open(source, "wb") as f:
            for _ in range(args.mb):
                f.write(os.urandom(1 << 20))
        want = sha256(source)
        target = os.path.join(received, "big.bin")
        t0 = time.monotonic()
        file_cases.drop(client, source)
        fps = {}
        sampler = threading.Thread(target=lambda: fps.update(
            during=frames_per_second(fb, spot, args.seconds)))
        wait_for("the transfer to start", lambda: bool(file_cases.part_files(received)), 60,
                 step=0.02)
        sampler.start()
        wait_for("the file on the host", lambda: os.path.exists(target), 1800, step=0.05)
        seconds = time.monotonic() - t0
        sampler.join()
        fig["mb_per_s"] = args.mb / seconds
        fig["sha256_matches"] = sha256(target) == want
        fig["fps_during_transfer"] = fps.get("during", 0.0)
        fig["peak_mb_host"] = peak_mb(host)
        fig["peak_mb_client"] = peak_mb(client)
    return fig


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--relay", required=True)
    ap.add_argument("--modes", nargs="+", default=["lan", "relay"])
    ap.add_argument("--mb", type=int, default=256)
    ap.add_argument("--seconds", type=float, default=5.0)
    args = ap.parse_args()
    for mode in args.modes:
        fig = one(args, mode)
        print("%-5s %d MB: %.1f MB/s (SHA-256 %s); viewer %.1f fps without a transfer, %.1f fps "
              "during it; peak memory host %.0f MB, client %.0f MB" %
              (mode, args.mb, fig["mb_per_s"], "matches" if fig["sha256_matches"] else "DIFFERS",
               fig["fps_without_transfer"], fig["fps_during_transfer"], fig["peak_mb_host"],
               fig["peak_mb_client"]), flush=True)


if __name__ == "__main__":
    sys.exit(main())
