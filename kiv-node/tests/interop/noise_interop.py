#!/usr/bin/env python3
"""Talks to the kiv-node binary on the wire with a Noise XX implementation of
its own (Python's cryptography package and hashlib), written apart from the
node's: once as the initiator against `serve-once`, once as the responder for
`kivskill-send`. Usage: noise_interop.py KIV_NODE_BINARY"""

import hashlib
import hmac
import os
import socket
import struct
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization

PROTOCOL = b"Noise_XX_25519_ChaChaPoly_BLAKE2b"


def blake2b(data):
    return hashlib.blake2b(data, digest_size=64).digest()


def hmac_blake2b(key, data):
    return hmac.new(key, data, hashlib.blake2b).digest()


def hkdf2(ck, ikm):
    temp = hmac_blake2b(ck, ikm)
    o1 = hmac_blake2b(temp, b"\x01")
    o2 = hmac_blake2b(temp, o1 + b"\x02")
    return o1, o2


def nonce_bytes(n):
    return b"\x00" * 4 + struct.pack("<Q", n)


def pub_bytes(priv):
    return priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def dh(priv, pub):
    return priv.exchange(X25519PublicKey.from_public_bytes(pub))


class Symmetric:
    def __init__(self):
        self.h = PROTOCOL.ljust(64, b"\x00")
        self.ck = self.h
        self.k = None
        self.n = 0
        self.mix_hash(b"")  # empty prologue

    def mix_hash(self, data):
        self.h = blake2b(self.h + data)

    def mix_key(self, ikm):
        self.ck, temp_k = hkdf2(self.ck, ikm)
        self.k = temp_k[:32]
        self.n = 0

    def encrypt_and_hash(self, pt):
        if self.k is None:
            ct = pt
        else:
            ct = ChaCha20Poly1305(self.k).encrypt(nonce_bytes(self.n), pt, self.h)
            self.n += 1
        self.mix_hash(ct)
        return ct

    def decrypt_and_hash(self, ct):
        if self.k is None:
            pt = ct
        else:
            pt = ChaCha20Poly1305(self.k).decrypt(nonce_bytes(self.n), ct, self.h)
            self.n += 1
        self.mix_hash(ct)
        return pt

    def split(self):
        k1, k2 = hkdf2(self.ck, b"")
        return k1[:32], k2[:32]


def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def read_varint(data, pos):
    value, shift = 0, 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos


def frame(skill, action, topic, body):
    payload = struct.pack(">I", len(topic)) + topic + struct.pack(">I", len(body)) + body
    return varint(skill) + varint(action) + varint(len(payload)) + payload


def header(msg_type, session_id, channel, seq):
    return struct.pack(">BQBQ", msg_type, session_id, channel, seq)


def transport_nonce(channel, seq):
    return nonce_bytes((channel << 56) | (seq & ((1 << 56) - 1)))


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def run(args, **kw):
    return subprocess.run([BIN] + args, capture_output=True, text=True, timeout=30, **kw)


def as_initiator(home):
    """Our initiator against `kiv-node serve-once`."""
    node = subprocess.Popen([BIN, "serve-once", "--kiv-home", home, "--bind", "[::1]:0", "--timeout-ms", "10000"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    summary = [node.stdout.readline() for _ in range(7)]
    port = int(summary[1].strip().rsplit(":", 1)[1])
    sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    sock.bind(("::1", 0))
    sock.settimeout(5)
    target = ("::1", port)
    sid = int.from_bytes(os.urandom(8), "big")
    s = X25519PrivateKey.generate()
    e = X25519PrivateKey.generate()
    sym = Symmetric()

    sym.mix_hash(pub_bytes(e))
    msg1 = pub_bytes(e) + sym.encrypt_and_hash(b"")
    sock.sendto(header(0, sid, 0, 0) + msg1, target)

    dgram, _ = sock.recvfrom(2048)
    check(len(dgram) == 114, "datagram 2 is 114 bytes, got %d" % len(dgram))
    check(dgram[0] == 0 and struct.unpack(">Q", dgram[1:9])[0] == sid, "datagram 2 header")
    msg2 = dgram[18:]
    re = msg2[:32]
    sym.mix_hash(re)
    sym.mix_key(dh(e, re))
    rs = sym.decrypt_and_hash(msg2[32:80])
    sym.mix_key(dh(e, rs))
    check(sym.decrypt_and_hash(msg2[80:]) == b"", "message 2 payload is empty")

    msg3 = sym.encrypt_and_hash(pub_bytes(s))
    sym.mix_key(dh(s, re))
    msg3 += sym.encrypt_and_hash(b"")
    sock.sendto(header(0, sid, 0, 0) + msg3, target)
    send_key, _ = sym.split()

    data = frame(1, 2, b"interop.topic", b"from an independent initiator")
    ct = ChaCha20Poly1305(send_key).encrypt(transport_nonce(0, 0), data, b"")
    sock.sendto(header(1, sid, 0, 0) + ct, target)

    out, err = node.communicate(timeout=15)
    check(node.returncode == 0, "serve-once status %s: %s" % (node.returncode, err))
    check(out == "kivskill_received = true\nkivskill_id = 1\naction_id = 2\nchannel = CONTROL\n",
          "serve-once lines: %r" % out)


def as_responder(home):
    """Our responder for `kiv-node kivskill-send`."""
    sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    sock.bind(("::1", 0))
    sock.settimeout(5)
    port = sock.getsockname()[1]
    sender = subprocess.Popen([BIN, "kivskill-send", "--kiv-home", home, "--bind", "[::1]:0", "--peer",
                               "[::1]:%d" % port, "--kivskill", "1", "--action", "1", "--topic", "t",
                               "--body", "hello"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    s = X25519PrivateKey.generate()
    e = X25519PrivateKey.generate()
    sym = Symmetric()

    dgram, peer = sock.recvfrom(2048)
    check(len(dgram) == 50 and dgram[0] == 0, "datagram 1 is a 50-byte handshake")
    sid = struct.unpack(">Q", dgram[1:9])[0]
    re = dgram[18:50]
    sym.mix_hash(re)
    check(sym.decrypt_and_hash(b"") == b"", "message 1 payload")

    sym.mix_hash(pub_bytes(e))
    msg2 = pub_bytes(e)
    sym.mix_key(dh(e, re))
    msg2 += sym.encrypt_and_hash(pub_bytes(s))
    sym.mix_key(dh(s, re))
    msg2 += sym.encrypt_and_hash(b"")
    sock.sendto(header(0, sid, 0, 0) + msg2, peer)

    dgram, _ = sock.recvfrom(2048)
    check(len(dgram) == 82 and dgram[0] == 0, "datagram 3 is an 82-byte handshake")
    msg3 = dgram[18:]
    rs = sym.decrypt_and_hash(msg3[:48])
    sym.mix_key(dh(e, rs))
    check(sym.decrypt_and_hash(msg3[48:]) == b"", "message 3 payload")
    recv_key, _ = sym.split()

    dgram, _ = sock.recvfrom(2048)
    check(dgram[0] == 1 and struct.unpack(">Q", dgram[1:9])[0] == sid, "data datagram header")
    channel, seq = dgram[9], struct.unpack(">Q", dgram[10:18])[0]
    check((channel, seq) == (0, 0), "first data on channel 0 with seq 0")
    data = ChaCha20Poly1305(recv_key).decrypt(transport_nonce(channel, seq), dgram[18:], b"")
    skill, pos = read_varint(data, 0)
    action, pos = read_varint(data, pos)
    length, pos = read_varint(data, pos)
    payload = data[pos:pos + length]
    check((skill, action) == (1, 1), "frame ids")
    check(payload == struct.pack(">I", 1) + b"t" + struct.pack(">I", 5) + b"hello", "frame payload")

    out, err = sender.communicate(timeout=15)
    check(sender.returncode == 0, "kivskill-send status %s: %s" % (sender.returncode, err))
    check("kivskill_sent = true\n" in out and "payload_bytes = 14\n" in out, "receipt: %r" % out)


if __name__ == "__main__":
    BIN = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, "home")
        r = run(["init", "--kiv-home", home])
        check(r.returncode == 0, "init: " + r.stderr)
        as_initiator(home)
        as_responder(home)
    print("noise interop: 2 passed, 0 failed")
