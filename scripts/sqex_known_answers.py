#!/usr/bin/env python3
"""Computes the known answers of the sqex cipher tests with OpenSSL's
Blowfish (through the python3-cryptography package), independently of our
C++ code.

The game's variant differs from standard Blowfish in two ways: each 4-byte
half of a block is read and written little-endian, and key bytes are
sign-extended while the subkey words are built. The first is handled by
swapping the halves' bytes around a standard ECB encryption; ASCII keys
(all key texts that BuildEncrypted uses) are unaffected by the second.

Usage: python3 scripts/sqex_known_answers.py
"""
import base64

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes

ALPHABET = "fX1pGtdS5CAP4_VL"


def ecb(key, data):
    enc = Cipher(Blowfish(key), modes.ECB()).encryptor()
    return enc.update(data) + enc.finalize()


def swap_halves(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def game_encrypt(key, data):
    data = data + b"\0" * (-len(data) % 8)
    return swap_halves(ecb(key, swap_halves(data)))


def build_encrypted(tick, pairs):
    plain = "".join(" /%s =%s" % (k.replace(" ", "  "), v.replace(" ", "  ")) for k, v in pairs)
    cipher = game_encrypt(b"%08x" % tick, plain.encode("utf-8"))
    encoded = base64.b64encode(cipher).decode().replace("+", "-").replace("/", "_").replace("=", "*")
    return "//**sqex%04d%s%s**//" % (3, encoded, ALPHABET[(tick >> 16) & 0xF])


def main():
    # Published vectors (Eric Young's set) recomputed as a cross-check.
    for key, pt in [("0000000000000000", "0000000000000000"), ("FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF"),
                    ("3000000000000000", "1000000000000001"), ("1111111111111111", "1111111111111111"),
                    # Keys with bytes of 0x80 or above, sign-extended, build the
                    # same subkey words as these standard keys:
                    # 0123456789ABCDEF -> 01234567 FFFFFFEF,
                    # 7CA110454A1A6E57 -> FFA11045 4A1A6E57.
                    ("01234567FFFFFFEF", "1111111111111111"),
                    ("FFA110454A1A6E57", "01A1D6D039776742")]:
        print("vector key=%s pt=%s ct=%s" % (key, pt, ecb(bytes.fromhex(key), bytes.fromhex(pt)).hex().upper()))
    cases = [
        (0x12340000, [("DEV.DataPathType", "1"), ("DEV.MaxEntitledExpansionID", "5"),
                      ("DEV.TestSID", "0123456789abcdef0123456789abcdef0123456789abcdef01234567"),
                      ("DEV.UseSqPack", "1"), ("SYS.Region", "3"), ("language", "1"), ("resetConfig", "0"),
                      ("ver", "2024.03.07.0000.0001"), ("UserPath", "C:\\Users\\Zoë Smith\\My  Games")]),
        (0xFFFF0000, []),
        (0x000A0000, [("k", "v")]),
    ]
    for tick, pairs in cases:
        print("BuildEncrypted(0x%08x, %r) =\n  %s" % (tick, pairs, build_encrypted(tick, pairs)))


if __name__ == "__main__":
    main()
