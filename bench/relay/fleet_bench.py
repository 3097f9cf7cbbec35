"""Figures of a relay fleet on loopback (one redis-server, three kelu-relay nodes): Hello to
HelloAck through a redirect beside a direct hit, lookups per second one node sustains, and what
a thousand hosts cost Redis (commands, bytes, memory). Prints the figures; asserts nothing.

    python3 bench/relay/fleet_bench.py --relay build/rel/server/kelu-relay [--hosts 1000]
"""
import argparse
import os
import re
import selectors
import signal
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "server"))
from fleet_peers import (T_HELLO, T_HELLO_ACK, T_REDIRECT, Fleet, announce_packet, hello,  # noqa
                         hello_ack, parse, read_redirect, read_id)

# The benchmark's own senders are few addresses; the per-address limits are for strangers.
OPEN = ["--hello-rate", "1000000", "--hello-rate-per-address", "1000000",
        "--max-targets-per-minute", "200", "--max-hosts-per-address", "1000000",
        "--max-clients-per-address", "1000000"]
# The lookup flood comes from this many addresses, as from many clients (each may name 200 IDs a
# minute here, 10 by default).
BLAST_ADDRESSES = 2000


class ManyHosts:
    """Hosts with one socket each, all answered from one selector: announce every `period` s,
    answer every Hello with a HelloAck."""

    def __init__(self, ids, node, port, period=3.0):
        self.node, self.port, self.period = node, port, period
        self.sel = selectors.DefaultSelector()
        self.socks = {}
        for i, host_id in enumerate(ids):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.%d.%d" % (10 + i // 250, 1 + i % 250), 0))
            s.setblocking(False)
            self.sel.register(s, selectors.EVENT_READ, host_id)
            self.socks[host_id] = s
        self.next_announce = 0

    def announce_all(self):
        for host_id, s in self.socks.items():
            s.sendto(announce_packet(host_id, b"\x01" * 16), (self.node, self.port))

    def pump(self, seconds=0.0):
        end = time.monotonic() + seconds
        while True:
            if time.monotonic() >= self.next_announce:
                self.announce_all()
                self.next_announce = time.monotonic() + self.period
            for key, _ in self.sel.select(max(0.0, min(end - time.monotonic(), 0.05))):
                try:
                    data, src = key.fileobj.recvfrom(2048)
                except BlockingIOError:
                    continue
                mtype, payload = parse(data)
                if mtype == T_HELLO and len(payload) >= 26:
                    key.fileobj.sendto(hello_ack(key.data, read_id(payload[14:26]), False), src)
            if time.monotonic() >= end:
                return


def hello_round_trip(target, entry, port, hosts, address):
    """Seconds from the Hello to the HelloAck, following one redirect."""
    c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    c.bind((address, 0))
    c.setblocking(False)
    message = hello(target, "999999999")
    node = entry
    started = time.perf_counter()
    c.sendto(message, (node, port))
    deadline = time.monotonic() + 3
    try:
        while time.monotonic() < deadline:
            hosts.pump(0)
            try:
                data, src = c.recvfrom(2048)
            except BlockingIOError:
                continue
            mtype, payload = parse(data)
            if mtype == T_REDIRECT:
                _, node, p = read_redirect(payload)
                c.sendto(message, (node, p))
            elif mtype == T_HELLO_ACK:
                return time.perf_counter() - started
        return None
    finally:
        c.close()


def stats_of(fleet, i):
    fleet.signal(i, signal.SIGUSR1)
    time.sleep(0.3)
    line = [l for l in fleet.log(i).splitlines() if "stats:" in l][-1]
    return {k: int(v) for k, v in re.findall(r"(lookups|redirects|Redis commands) (\d+)", line)}



def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def redis_info(fleet):
    info = {}
    for line in fleet.redis_command("INFO").splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            info[k] = v.strip()
    return info


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--relay", required=True)
    ap.add_argument("--hosts", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--lookup-seconds", type=float, default=5)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="kelu-fleet-bench-")
    fleet = Fleet(args.relay, work, nodes=3, lease=15, extra=OPEN)
    port = fleet.port
    try:
        # --- Redis traffic per thousand hosts, announcing every 3 s like the program ---
        ids = [str(200000000 + i) for i in range(args.hosts)]
        before = redis_info(fleet)
        hosts = ManyHosts(ids, fleet.addresses[0], port)
        hosts.pump(1.0)
        settled, node_before = redis_info(fleet), stats_of(fleet, 0)
        redis_cpu = cpu_seconds(fleet.redis.pid)
        window = 30.0
        hosts.pump(window)
        redis_cpu = cpu_seconds(fleet.redis.pid) - redis_cpu
        after, node_after = redis_info(fleet), stats_of(fleet, 0)
        sent = node_after["Redis commands"] - node_before["Redis commands"]
        commands = int(after["total_commands_processed"]) - int(settled["total_commands_processed"])
        net_in = int(after["total_net_input_bytes"]) - int(settled["total_net_input_bytes"])
        net_out = int(after["total_net_output_bytes"]) - int(settled["total_net_output_bytes"])
        memory = int(after["used_memory"]) - int(before["used_memory"])
        per_k = 1000.0 / args.hosts
        print("Redis, per 1000 hosts announcing every 3 s (lease 15 s, refreshed every 5 s):")
        print("  claims/s          %.0f sent by the node (pipelined; each host every 6 s)" %
              (sent / window * per_k))
        print("  commands/s        %.0f run by Redis (a claim runs 4 inside its script)" %
              (commands / window * per_k))
        print("  Redis CPU         %.1f us per claim (%.3f s in %.0f s)" %
              (1e6 * redis_cpu / max(sent, 1), redis_cpu, window))
        print("  bytes/s in, out   %.0f, %.0f" % (net_in / window * per_k, net_out / window * per_k))
        print("  memory            %.0f bytes per host (%d keys for %d hosts)" %
              (memory / args.hosts, int(fleet.redis_command("DBSIZE")), args.hosts))

        # --- Hello to HelloAck: straight to the host's node, and through a redirect ---
        direct, redirected = [], []
        for r in range(args.rounds):
            target = ids[r % len(ids)]
            address = "127.0.3.%d" % (1 + r % 250)
            t = hello_round_trip(target, fleet.addresses[0], port, hosts, address)
            if t is not None:
                direct.append(t)
            # Another host each round: the node looks it up afresh (what it learns stays 1 s).
            t = hello_round_trip(ids[(r + args.rounds) % len(ids)], fleet.addresses[1], port,
                                 hosts, address)
            if t is not None:
                redirected.append(t)

        def ms(values, q):
            return 1000 * statistics.quantiles(values, n=100)[q - 1]
        print("Hello -> HelloAck over loopback (%d rounds; Python peers):" % args.rounds)
        print("  direct            p50 %.3f ms, p90 %.3f ms" % (ms(direct, 50), ms(direct, 90)))
        print("  redirected        p50 %.3f ms, p90 %.3f ms (lookup, redirect, second Hello)" %
              (ms(redirected, 50), ms(redirected, 90)))

        # --- lookups a node sustains: Hellos for IDs nobody holds, each a fresh lookup ---
        blasters = []
        for k in range(BLAST_ADDRESSES):
            b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            b.bind(("127.0.%d.%d" % (20 + k // 250, 1 + k % 250), 0))
            b.setblocking(False)
            blasters.append(b)
        node = 2
        first = stats_of(fleet, node)
        cpu0 = cpu_seconds(fleet.nodes[node].pid)
        start = time.monotonic()
        sent, i = 0, 0
        while time.monotonic() - start < args.lookup_seconds:
            for _ in range(200):
                i += 1
                b = blasters[i % BLAST_ADDRESSES]
                try:
                    b.sendto(hello(str(300000000 + i), "999999998"), (fleet.addresses[node], port))
                    sent += 1
                except BlockingIOError:
                    pass
                try:
                    b.recvfrom(2048)
                except BlockingIOError:
                    pass
        elapsed = time.monotonic() - start
        time.sleep(0.5)
        cpu = cpu_seconds(fleet.nodes[node].pid) - cpu0
        last = stats_of(fleet, node)
        looked = last["lookups"] - first["lookups"]
        print("Lookups at one node: %d in %.1f s = %.0f/s (%d Hellos sent from %d addresses, "
              "each for an ID nobody holds), node CPU %.2f s = %.1f us per Hello looked up" %
              (looked, elapsed, looked / elapsed, sent, BLAST_ADDRESSES, cpu,
               1e6 * cpu / max(looked, 1)))
    finally:
        fleet.close()


if __name__ == "__main__":
    main()
