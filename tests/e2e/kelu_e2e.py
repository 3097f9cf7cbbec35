"""What only the end-to-end tests need beside the devices, displays and relay of
scripts/kelu_devices.py (re-exported here): a lossy loopback forwarder, a loopback sniffer and
what an eavesdropper could read.
"""
import os
import random
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from kelu_devices import (WINE_ENV, Device, Display, E2EError,  # noqa: E402,F401
                          Fleet, Framebuffer, Relay, free_udp_port, read_text,
                          settings_version, wait_for)


class Forwarder:
    """Loopback UDP forwarder between one client and a host port, counting bytes both ways.

    It can drop the host's datagrams on their way to the client: at random (`loss`, a share) or
    every `drop_every`-th video datagram. In a clear-text session it also counts the client's
    requests for lost chunks and the chunks the host sent a second time under the same frame
    number (the answers); in an encrypted one it sees only which datagrams carry video (their
    channel is in the clear header). It keeps every datagram it forwarded, for a look at what an
    eavesdropper on the way would read."""

    VIDEO_CHUNK, CHUNK_REQUEST, SEALED = 16, 18, 96
    CHANNEL_VIDEO = 8

    def __init__(self, host_port, loss=0.0, drop_every=0):
        self.loss = loss
        self.drop_every = drop_every
        self.random = random.Random(7)
        self.dropped = 0
        self.chunks = 0
        self.requests = 0
        self.resent = 0
        self.seen = {}  # (frame number, chunk index) -> when last forwarded
        self.port = free_udp_port(span=0)
        self.host = ("127.0.0.1", host_port)
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind(("127.0.0.1", self.port))
        # One socket towards the host for each sender, so that the answers go back to the one
        # they answer (a client device also announces its own ID through the same relay port).
        self.backs = {}  # sender's address -> its socket towards the host
        self.first = None  # when the client's first datagram (its Hello) arrived
        self.bytes = 0
        self.wire = []  # every datagram forwarded, both ways
        self.running = True
        self.threads = [threading.Thread(target=self.up, daemon=True)]
        self.threads[0].start()

    def up(self):
        self.front.settimeout(0.2)
        while self.running:
            try:
                data, addr = self.front.recvfrom(65536)
            except OSError:
                continue
            back = self.backs.get(addr)
            if back is None:
                back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                back.bind(("127.0.0.1", 0))
                self.backs[addr] = back
                down = threading.Thread(target=self.down, args=(back, addr), daemon=True)
                self.threads.append(down)
                down.start()
            if self.first is None:
                self.first = time.monotonic()
            self.bytes += len(data)
            self.wire.append(data)
            if len(data) > 5 and data[5] == self.CHUNK_REQUEST:
                self.requests += 1
            back.sendto(data, self.host)

    def down(self, back, to):
        # One thread a sender: each datagram is passed on as soon as it arrives.
        back.settimeout(0.2)
        while self.running:
            try:
                data = back.recv(65536)
            except OSError:
                continue
            self.pass_down(data, to)

    def pass_down(self, data, to):
        self.bytes += len(data)
        self.wire.append(data)
        if len(data) >= 16 and data[5] == self.SEALED and \
                (data[6] | (data[7] & 0x0F) << 8) == self.CHANNEL_VIDEO:
            self.chunks += 1
            if self.drop_every and self.chunks % self.drop_every == 0:
                self.dropped += 1
                return
        elif len(data) >= 32 and data[5] == self.VIDEO_CHUNK:
            # Header 16 bytes; the chunk's frame number at 17, its index at 18.
            key = (data[17], data[18] | data[19] << 8)
            now = time.monotonic()
            if now - self.seen.get(key, -10.0) < 2.0:
                self.resent += 1
            self.seen[key] = now
            self.chunks += 1
            if self.drop_every and self.chunks % self.drop_every == 0:
                self.dropped += 1
                return
        if self.loss and self.random.random() < self.loss:
            self.dropped += 1
            return
        self.front.sendto(data, to)

    def close(self):
        self.running = False
        for t in list(self.threads):
            t.join(2)
        self.front.close()
        for back in self.backs.values():
            back.close()


class HelloFlood:
    """A stranger elsewhere on the network (another loopback address) that starts a new
    encrypted handshake with a host every `every` seconds: the Hello's form with a fresh random
    ephemeral key each time, under a few client IDs of its own. It never finishes one."""

    def __init__(self, host_port, host_id, every=0.1, address="127.0.0.2"):
        self.to = ("127.0.0.1", host_port)
        self.host_id = host_id.encode()
        self.every = every
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
        self.sent = 0
        self.answers = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def hello(self, n):
        client_id = str(500000000 + n % 7).encode()
        payload = (bytes([2, 1]) + self.host_id.ljust(12, b"\0") + client_id.ljust(12, b"\0") +
                   bytes(32) + b"KSE1" + bytes([1, 0]) + os.urandom(32))
        header = b"KELU" + bytes([2, 1]) + (2).to_bytes(2, "little") + \
            n.to_bytes(4, "little") + bytes(4)
        return header + payload

    def run(self):
        self.sock.settimeout(self.every)
        while self.running:
            self.sock.sendto(self.hello(self.sent), self.to)
            self.sent += 1
            try:
                while True:
                    self.sock.recvfrom(65536)
                    self.answers += 1
            except OSError:
                pass

    def close(self):
        self.running = False
        self.thread.join(timeout=5)
        self.sock.close()


class Sniffer:
    """Everything that crosses the loopback interface to or from the given TCP and UDP ports,
    as an eavesdropper on the way would see it (needs root: a packet socket)."""

    def __init__(self, ports):
        self.ports = set(ports)
        self.flows = {}  # (proto, src port, dst port) -> bytes in arrival order
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(0x0003))
        self.sock.bind(("lo", 0))
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                frame, addr = self.sock.recvfrom(70000)
            except OSError:
                continue
            # Each loopback packet shows up twice: leaving and arriving. Keep the arrival.
            if addr[2] == socket.PACKET_OUTGOING or len(frame) < 34:
                continue
            ip = frame[14:]
            if ip[0] >> 4 != 4:
                continue
            header = (ip[0] & 0x0F) * 4
            proto = ip[9]
            total = int.from_bytes(ip[2:4], "big")
            seg = ip[header:total]
            if proto == 17 and len(seg) >= 8:
                body = seg[8:]
            elif proto == 6 and len(seg) >= 20:
                body = seg[(seg[12] >> 4) * 4:]
            else:
                continue
            sport, dport = int.from_bytes(seg[0:2], "big"), int.from_bytes(seg[2:4], "big")
            if body and (sport in self.ports or dport in self.ports):
                key = (proto, sport, dport)
                self.flows[key] = self.flows.get(key, b"") + body

    def data(self):
        return list(self.flows.values())

    def close(self):
        self.running = False
        self.thread.join(2)
        self.sock.close()


def readable_on_the_wire(flows, secrets=(), typed=()):
    """What an eavesdropper could read in the given byte flows: any of the secrets (as text), a
    typed word (every one of its key presses as an input record: kind 4, the key's code, down),
    or the start of a JPEG picture. Needles of four bytes or more: random ciphertext meets one by
    chance about once in 4 GB."""
    def seen(needle):
        return any(needle in flow for flow in flows)

    found = [n for n in [t.encode() for t in secrets] +
             [b"\xff\xd8\xff\xe0", b"\xff\xd8\xff\xdb", b"JFIF"] if seen(n)]
    for word in typed:
        # A virtual key (the upper-case letter or the digit) or, typed as text, the character.
        if all(seen(b"\x04" + bytes([ord(c.upper())]) + b"\x00\x01") or
               seen(b"\x04" + bytes([ord(c)]) + b"\x00\x01") for c in word):
            found.append(("typed", word))
    return found
