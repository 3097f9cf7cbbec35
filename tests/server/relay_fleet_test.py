"""A relay fleet on loopback: one redis-server, three kelu-relay nodes on 127.0.0.1, .2 and .3,
scripted hosts and clients (tests/server/fleet_peers.py). Prints one line per case; exits 1 if any
failed.

    python3 tests/server/relay_fleet_test.py --relay build/native/server/kelu-relay [--keep DIR]
"""
import argparse
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_peers import (BYE_DIRECTORY_DOWN, BYE_NOT_ONLINE, T_HELLO_ACK, T_REDIRECT, Fleet,  # noqa
                         ScriptedClient, ScriptedHost, fnv1a)


def id_at(node, n_nodes, taken):
    """A fresh host ID whose stable hash picks node `node`."""
    i = 100000000 + len(taken) * 7919
    while True:
        i += 1
        text = str(i)
        if fnv1a(text) % n_nodes == node and text not in taken:
            taken.add(text)
            return text


class Hosts:
    """Scripted hosts turning on a thread of their own."""

    def __init__(self):
        self.hosts, self.lock, self.stop = [], threading.Lock(), False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def add(self, host):
        with self.lock:
            self.hosts.append(host)
        return host

    def remove(self, host):
        with self.lock:
            self.hosts.remove(host)
            host.close()

    def run(self):
        while not self.stop:
            with self.lock:
                for h in self.hosts:
                    h.turn()
            time.sleep(0.005)

    def close(self):
        self.stop = True
        self.thread.join(5)
        for h in self.hosts:
            h.close()


def wait_for(predicate, seconds, step=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class Run:
    def __init__(self, args):
        self.args, self.failed = args, []
        self.ids, self.clients = set(), 0

    def client(self, entry, port, follows=True, nodes=()):
        self.clients += 1
        return ScriptedClient(str(900000000 + self.clients), entry, port, follows,
                              address="127.0.2.%d" % self.clients, nodes=nodes)

    def case(self, name, fn):
        if os.environ.get("FLEET_ONLY") and name not in os.environ["FLEET_ONLY"].split(","):
            return
        started = time.monotonic()
        try:
            fn()
            print("PASS %s (%.1f s)" % (name, time.monotonic() - started), flush=True)
        except Exception:
            self.failed.append(name)
            print("FAIL %s\n%s" % (name, traceback.format_exc()), flush=True)


def session(host, client, picture):
    """Streams one numbered picture from host to client over their relay streams."""
    ticket = os.urandom(16)
    host.open_stream(ticket)
    client.open_stream(host.id, ticket)
    host.send_picture(picture)
    assert client.read_picture() == picture


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--relay", required=True)
    ap.add_argument("--keep")
    args = ap.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="kelu-fleet-")
    os.makedirs(work, exist_ok=True)
    run = Run(args)
    # Redis with a password, as an operator runs it; the nodes read it from the environment.
    fleet = Fleet(args.relay, work, nodes=3, lease=6, password="fleet-test-secret")
    hosts = Hosts()
    addrs, port = fleet.addresses, fleet.port
    n = 0

    def new_host(node):
        nonlocal n
        n += 1
        return hosts.add(ScriptedHost(id_at(node, 3, run.ids), addrs, port,
                                      address="127.0.1.%d" % n))

    try:
        def sessions_across_nodes():
            # One host per node; each is asked through every node: the node holding it answers,
            # the others redirect, and the session streams its picture where the host is.
            placed = [new_host(i) for i in range(3)]
            assert wait_for(lambda: all(h.acks > 0 for h in placed), 5), "announces unanswered"
            for h in placed:
                assert h.node == addrs[placed.index(h)]
                for entry in addrs:
                    c = run.client(entry, port)
                    assert c.ask(h.id, 5) == T_HELLO_ACK, (h.id, entry, c.seen)
                    assert c.node == h.node
                    assert any(t == T_REDIRECT for t, _ in c.seen) == (entry != h.node)
                    session(h, c, 7)
                    c.close()
            # An ID nobody holds is "not online" from every node; a client that does not follow
            # redirects is told "not online" by a node that does not hold its host.
            for entry in addrs:
                c = run.client(entry, port)
                assert c.ask("123123123", 1.5) is None and c.byes()[:1] == [BYE_NOT_ONLINE]
            old = run.client(addrs[1], port, follows=False)
            assert old.ask(placed[0].id, 1.5) is None and old.byes()[:1] == [BYE_NOT_ONLINE]
        run.case("fleet_sessions_across_nodes", sessions_across_nodes)

        def key_binding_across_nodes():
            real = new_host(0)
            assert wait_for(lambda: real.acks > 0, 5)
            # Someone announcing the ID with another key at another node is let go there; the
            # ID stays with the real host.
            fake = ScriptedHost(real.id, addrs, port, address="127.0.1.200")
            fake.index = 1
            for _ in range(40):
                fake.turn()
            assert wait_for(lambda: "let go: the fleet binds the ID" in fleet.log(1), 3)
            c = run.client(addrs[1], port)
            assert c.ask(real.id, 5) == T_HELLO_ACK and c.node == addrs[0]
            # SIGHUP on a third node clears the bindings of the whole fleet: the new key is
            # taken at the next announce (the device was set up again).
            fleet.signal(2, signal.SIGHUP)
            assert wait_for(lambda: "cleared the key bindings of every node" in fleet.log(2), 3)
            hosts.remove(real)
            deadline = time.monotonic() + 8
            while time.monotonic() < deadline:
                fake.turn()
                if fleet.redis_command("GET", "kelu:host:" + real.id).startswith("n2 "):
                    break
            assert fleet.redis_command("GET", "kelu:host:" + real.id).startswith("n2 ")
            fake.close()
        run.case("fleet_key_binding_across_nodes_and_sighup", key_binding_across_nodes)

        def node_dies():
            h = new_host(2)
            assert wait_for(lambda: h.acks > 0, 5)
            c = run.client(addrs[0], port, nodes=addrs)
            assert c.ask(h.id, 5) == T_HELLO_ACK and c.node == addrs[2]
            session(h, c, 1)
            fleet.kill_node(2)
            killed = time.monotonic()
            # The host moves on by itself; the client, hearing nothing, asks any other node.
            assert wait_for(lambda: h.node != addrs[2] and h.acks > 0, 10)
            assert c.ask(h.id, 20 - (time.monotonic() - killed), entry=addrs[1]) == T_HELLO_ACK, \
                (c.seen, h.node)
            assert c.node == h.node
            session(h, c, 2)
            print("    host at %s again %.1f s after its node died" %
                  (h.node, time.monotonic() - killed), flush=True)
            fleet.start_node(2)
        run.case("fleet_node_dies_host_moves", node_dies)

        def redis_outage():
            h = new_host(0)
            assert wait_for(lambda: h.acks > 0, 5)
            c = run.client(addrs[1], port)
            assert c.ask(h.id, 5) == T_HELLO_ACK
            session(h, c, 10)
            fleet.stop_redis()
            time.sleep(1.5)
            # Running sessions go on, and the node's own hosts take new sessions.
            h.send_picture(11)
            assert c.read_picture() == 11
            own = run.client(addrs[0], port)
            assert own.ask(h.id, 5) == T_HELLO_ACK
            session(h, own, 12)
            # A Hello the node cannot place is answered with the reason.
            lost = run.client(addrs[2], port)
            assert lost.ask(h.id, 2) is None and BYE_DIRECTORY_DOWN in lost.byes(), lost.seen
            time.sleep(2)
            for i in range(3):
                assert fleet.log(i).count("unreachable") == 1, fleet.log(i)
            # Redis comes back empty: within one lease the announces have rebuilt ownership.
            fleet.start_redis()
            back = time.monotonic()
            again = run.client(addrs[2], port)
            assert again.ask(h.id, fleet.lease + 2) == T_HELLO_ACK and again.node == addrs[0]
            print("    placed again %.1f s after Redis came back" % (time.monotonic() - back),
                  flush=True)
        run.case("fleet_redis_outage_and_return", redis_outage)

        def wrong_password():
            # A node whose password Redis refuses says so once, without the password.
            fleet.addresses.append("127.0.0.4")
            fleet.start_node(3, password="not-the-password")
            assert wait_for(lambda: "unreachable (AUTH refused)" in fleet.log(3), 5), fleet.log(3)
            assert "not-the-password" not in fleet.log(3)
            fleet.kill_node(3)
            fleet.addresses.pop()
        run.case("fleet_node_with_a_wrong_redis_password", wrong_password)

        def stats():
            fleet.signal(1, signal.SIGUSR1)
            assert wait_for(lambda: "fleet: directory up" in fleet.log(1), 3)
            line = [l for l in fleet.log(1).splitlines() if "fleet: directory" in l and
                    "stats:" in l][-1]
            for word in ("owned hosts", "redirects", "lookups", "Redis RTT"):
                assert word in line, line
        run.case("fleet_stats_line", stats)
    finally:
        hosts.close()
        fleet.close()
        if not args.keep and not run.failed:
            shutil.rmtree(work, ignore_errors=True)
        elif run.failed:
            print("logs kept in " + work)
    return 1 if run.failed else 0


if __name__ == "__main__":
    sys.exit(main())
