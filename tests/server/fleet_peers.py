"""Scripted hosts and clients for the relay fleet tests, and the fleet itself: one redis-server
and kelu-relay nodes on loopback addresses. The peers speak exactly the bytes kelu-relay reads
(docs/secure-sessions.md, docs/relay-fleet.md): announces with a device-key prefix, encrypted-form
Hello and HelloAck (their Noise bytes are random, the relay cannot read them anyway), the
"accepted" HelloAck, a sealed datagram, stream registrations with a ticket and KEVX pictures."""
import os
import random
import signal
import socket
import struct
import subprocess
import time

T_HELLO, T_HELLO_ACK, T_ANNOUNCE, T_REDIRECT, T_ANNOUNCE_ACK = 1, 2, 3, 6, 7
T_PING, T_SEALED, T_BYE = 48, 96, 255
BYE_NOT_ONLINE, BYE_DIRECTORY_DOWN = 3, 6
FOLLOWS_REDIRECT = 0x01


def packet(mtype, payload, seq=0):
    return b"KELU" + bytes([2, mtype]) + struct.pack("<HII", 2, seq, 0) + payload


def id_field(text):
    return text.encode().ljust(12, b"\0")


def read_id(b):
    return b.split(b"\0", 1)[0].decode()


def hello(target, client, follows=True):
    flags = FOLLOWS_REDIRECT if follows else 0
    return packet(T_HELLO, bytes([2, 1]) + id_field(target) + id_field(client) + bytes(32) +
                  b"KSE1" + bytes([1, flags]) + os.urandom(32))


def hello_ack(host, client, accepted):
    return packet(T_HELLO_ACK, bytes([2, 0]) + id_field(host) + id_field(client) + bytes([1]) +
                  bytes(31) + b"KSE1" + bytes([1, 1 if accepted else 0]) + os.urandom(96))


def announce_packet(host_id, key):
    return packet(T_ANNOUNCE, bytes([2, 0]) + id_field(host_id) + key + bytes(46 - 14 - 16))


def parse(data):
    if len(data) < 16 or data[:4] != b"KELU":
        return None, b""
    return data[5], data[16:]


def read_redirect(payload):
    """(host id, address, UDP port) of a RelayRedirect payload."""
    n = payload[15]
    return read_id(payload[1:13]), payload[16:16 + n].decode(), struct.unpack("<H", payload[13:15])[0]


def free_port_base(addresses, low=21000, high=40000):
    """A UDP port p with p-1..p+2 free on every address, TCP and UDP."""
    for _ in range(200):
        p = random.randrange(low, high)
        try:
            held = []
            for a in addresses:
                for port in (p - 1, p, p + 1, p + 2):
                    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                        s = socket.socket(socket.AF_INET, kind)
                        held.append(s)
                        s.bind((a, port))
            return p
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise RuntimeError("no free ports")


class Fleet:
    """One redis-server and kelu-relay nodes n1.. on 127.0.0.1, .2, ... sharing a UDP port."""

    def __init__(self, relay, workdir, nodes=3, lease=6, extra=(), password=None):
        self.relay, self.workdir, self.lease, self.extra = relay, workdir, lease, list(extra)
        self.password = password
        self.addresses = ["127.0.0.%d" % (i + 1) for i in range(nodes)]
        self.port = free_port_base(self.addresses)
        self.redis_port = free_port_base(["127.0.0.1"], 41000, 50000)
        self.redis = None
        self.nodes = {}
        self.start_redis()
        for i in range(nodes):
            self.start_node(i)
        time.sleep(0.5)

    def start_redis(self):
        log = open(os.path.join(self.workdir, "redis.log"), "ab")
        self.redis = subprocess.Popen(
            ["redis-server", "--port", str(self.redis_port), "--bind", "127.0.0.1", "--save", "",
             "--appendonly", "no", "--dir", self.workdir] +
            (["--requirepass", self.password] if self.password else []), stdout=log, stderr=log)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.redis_port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("redis-server did not start")

    def stop_redis(self):
        self.redis.terminate()
        self.redis.wait(10)

    def redis_command(self, *words):
        env = dict(os.environ, REDISCLI_AUTH=self.password or "")
        out = subprocess.run(["redis-cli", "-p", str(self.redis_port)] + list(words),
                             capture_output=True, text=True, timeout=10, env=env)
        return out.stdout.strip()

    def name(self, i):
        return "n%d" % (i + 1)

    def start_node(self, i, password=None):
        a = self.addresses[i]
        log = open(os.path.join(self.workdir, "%s.log" % self.name(i)), "ab")
        env = dict(os.environ, KELU_REDIS_PASSWORD=password or self.password or "")
        self.nodes[i] = subprocess.Popen(
            [self.relay, "--bind", a, "--port", str(self.port), "--cluster",
             "redis://127.0.0.1:%d" % self.redis_port, "--node", self.name(i), "--advertise",
             "%s:%d" % (a, self.port), "--lease", str(self.lease), "--not-online-after", "0",
             "--summary", "0"] + self.extra, stdout=log, stderr=subprocess.STDOUT, env=env)

    def kill_node(self, i):
        self.nodes[i].kill()
        self.nodes[i].wait(10)

    def log(self, i):
        with open(os.path.join(self.workdir, "%s.log" % self.name(i)), errors="replace") as f:
            return f.read()

    def signal(self, i, sig):
        self.nodes[i].send_signal(sig)

    def node_of(self, address):
        return self.addresses.index(address)

    def close(self):
        for p in list(self.nodes.values()) + [self.redis]:
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


class ScriptedHost:
    """A host: announces every second to its node, moves to the next node of its list (by the
    program's rule: start at a stable hash of the ID, next after 4 s without the node's answers),
    accepts every client, and streams numbered pictures on its relay stream."""

    def __init__(self, host_id, nodes, port, key=None, address="127.0.0.1"):
        self.id, self.nodes, self.port = host_id, sorted(nodes), port
        self.key = key or os.urandom(16)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
        self.sock.settimeout(0.01)
        self.index = fnv1a(host_id) % len(self.nodes)
        self.heard = time.monotonic()
        self.last_announce = 0
        self.acks = 0
        self.clients = {}
        self.stream = None

    @property
    def node(self):
        return self.nodes[self.index]

    def announce(self):
        self.sock.sendto(announce_packet(self.id, self.key), (self.node, self.port))
        self.last_announce = time.monotonic()

    def turn(self):
        now = time.monotonic()
        if now - self.heard > 4:
            self.index = (self.index + 1) % len(self.nodes)
            self.heard = now
            self.announce()
        if now - self.last_announce > 1:
            self.announce()
        try:
            data, src = self.sock.recvfrom(70000)
        except socket.timeout:
            return
        if src != (self.node, self.port):
            return
        self.heard = time.monotonic()
        mtype, payload = parse(data)
        if mtype == T_ANNOUNCE_ACK:
            self.acks += 1
        elif mtype == T_HELLO and len(payload) >= 26:
            client = read_id(payload[14:26])
            self.sock.sendto(hello_ack(self.id, client, False), src)
            self.sock.sendto(hello_ack(self.id, client, True), src)
            self.sock.sendto(packet(T_SEALED, os.urandom(40)), src)
            self.clients[client] = time.monotonic()

    def open_stream(self, ticket):
        self.stream = open_stream(self.node, self.port, self.id, "VIDEO_HOST", ticket, b"H",
                                  self.sock.getsockname()[0])

    def send_picture(self, n):
        body = struct.pack("<I", n) + os.urandom(60)
        self.stream.sendall(b"KEVX" + struct.pack("<IHH", len(body), 0, 0) + body)

    def close(self):
        self.sock.close()
        if self.stream:
            self.stream.close()


class ScriptedClient:
    """A client: Hello to an entry node, follows redirects (when it says it does), then talks to
    the node its host is at; asks the next node of `nodes` after 5 s without an answer, as the
    program does."""

    def __init__(self, client_id, entry, port, follows=True, address="127.0.0.1", nodes=()):
        self.id, self.port, self.follows = client_id, port, follows
        self.node, self.nodes, self.fleet_port = entry, sorted(nodes), port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
        self.sock.settimeout(0.05)
        self.stream = None
        self.seen = []  # (type, payload) from the relay

    def ask(self, target, seconds, pump=lambda: None, entry=None):
        """Hello every 0.5 s until a HelloAck comes; follows redirects. The last answer's type,
        or None."""
        if entry:
            self.node = entry
        deadline = time.monotonic() + seconds
        message = hello(target, self.id, self.follows)
        last = 0
        heard = time.monotonic()
        while time.monotonic() < deadline:
            pump()
            if self.nodes and time.monotonic() - heard > 5:
                here = self.nodes.index(self.node) if self.node in self.nodes else -1
                self.node, self.port = self.nodes[(here + 1) % len(self.nodes)], self.fleet_port
                heard, last = time.monotonic(), 0
            if time.monotonic() - last > 0.5:
                self.sock.sendto(message, (self.node, self.port))
                last = time.monotonic()
            try:
                data, src = self.sock.recvfrom(70000)
            except socket.timeout:
                continue
            if src != (self.node, self.port):
                continue
            heard = time.monotonic()
            mtype, payload = parse(data)
            self.seen.append((mtype, payload))
            if mtype == T_REDIRECT:
                host_id, address, port = read_redirect(payload)
                if host_id == target:
                    self.node, self.port = address, port
                    last = 0
            elif mtype == T_HELLO_ACK:
                return T_HELLO_ACK
        return None

    def byes(self):
        return [p[0] for t, p in self.seen if t == T_BYE and p]

    def open_stream(self, host_id, ticket):
        self.stream = open_stream(self.node, self.port, host_id, "VIDEO_CLIENT", ticket, b"C",
                                  self.sock.getsockname()[0])

    def read_picture(self, timeout=5):
        self.stream.settimeout(timeout)
        header = recv_exact(self.stream, 12)
        assert header[:4] == b"KEVX", header
        body = recv_exact(self.stream, struct.unpack("<I", header[4:8])[0])
        return struct.unpack("<I", body[:4])[0]

    def close(self):
        self.sock.close()
        if self.stream:
            self.stream.close()


def fnv1a(text):
    h = 0x811C9DC5
    for b in text.encode():
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise ConnectionError("stream closed")
        out += chunk
    return out


def open_stream(node, port, session, role, ticket, role_byte, address="127.0.0.1"):
    video = socket.socket()
    video.bind((address, 0))
    video.connect((node, port + 1))
    sig = socket.socket()
    sig.bind((address, 0))
    sig.connect((node, port - 1))
    sig.sendall(("REGISTER %s %s %d %s\n" % (session, role, video.getsockname()[1],
                                             ticket.hex())).encode())
    sig.settimeout(5)
    answer = sig.recv(64)
    sig.close()
    if not answer.startswith(b"OK "):
        video.close()
        raise ConnectionError("registration refused: %r" % answer)
    video.sendall(role_byte)
    return video
