#!/usr/bin/env python3
"""Writes the seed corpora of the encrypted-session fuzz targets (run from this folder).

Sealed seeds use the fixed keys of fuzz_keys.h, so they open; the handshake seeds are
well-formed messages whose handshake bytes do not authenticate (the targets' keys are their own).
"""
import os
import struct
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

CLIENT_TO_HOST = bytes([0x11]) * 32
HOST_TO_CLIENT = bytes([0x22]) * 32


def nonce(n):
    return b"\0" * 4 + struct.pack("<Q", n)


def header(type_, channel=2, seq=7, ts=99):
    return b"KELU" + bytes([2, type_]) + struct.pack("<HII", channel, seq, ts)


def sealed_datagram(n, inner_type, payload):
    h = header(96)
    return h + struct.pack("<Q", n) + ChaCha20Poly1305(CLIENT_TO_HOST).encrypt(
        nonce(n), bytes([inner_type]) + payload, h)


def sealed_frame(magic, fields, data, n):
    body_len = 8 + len(fields) + len(data) + 16
    clear = magic + struct.pack("<I", body_len)
    sealed = ChaCha20Poly1305(HOST_TO_CLIENT).encrypt(nonce(n), fields + data, clear)
    return clear + b"\0" * len(fields) + struct.pack("<Q", n) + sealed


def ids(first, second, kind):
    out = bytearray(58)
    out[0], out[1] = 2, kind
    out[2:2 + len(first)] = first.encode()
    out[14:14 + len(second)] = second.encode()
    return bytes(out)


def write(target, name, data):
    os.makedirs(f"corpus/{target}", exist_ok=True)
    with open(f"corpus/{target}/{name}", "wb") as f:
        f.write(data)


mark = b"KSE1\x01\x00"
write("fuzz_secure_handshake", "hello", b"\0" + ids("123456789", "987654321", 1) + mark +
      bytes(range(32)))
write("fuzz_secure_handshake", "hello_clear", b"\0" + ids("123456789", "987654321", 1))
write("fuzz_secure_handshake", "ack", b"\1" + ids("123456789", "987654321", 0) + mark +
      bytes(range(96)))
write("fuzz_secure_handshake", "finish", b"\2" + bytes(range(64)))
write("fuzz_secure_handshake", "finish_proof", b"\2" + bytes(range(96)))

write("fuzz_sealed_datagram", "ping", sealed_datagram(0, 48, b""))
write("fuzz_sealed_datagram", "clipboard", sealed_datagram(5, 80, b"\1clipboard text"))
write("fuzz_sealed_datagram", "accepted", sealed_datagram(2047, 5, b""))

write("fuzz_sealed_stream_frame", "full",
      sealed_frame(b"KEVX", struct.pack("<HH", 1920, 1080), b"\xff\xd8jpeg\xff\xd9", 1 << 63))
write("fuzz_sealed_stream_frame", "region",
      sealed_frame(b"KEVT", struct.pack("<6H", 1920, 1080, 10, 20, 30, 40), b"\xff\xd8r",
                   (1 << 63) + 9))
write("fuzz_sealed_stream_frame", "input",
      sealed_frame(b"KEIN", b"", bytes([4, 0x41, 0, 1, 0, 0x1e, 0]), (1 << 63) + 1))
