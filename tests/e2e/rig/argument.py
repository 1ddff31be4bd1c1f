"""The game's encrypted command-line argument, read back."""
import base64
import re

# The argument's checksum character, picked by bits 16 to 19 of the tick
# count.
ALPHABET = "fX1pGtdS5CAP4_VL"


def swap_halves(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def decode_argument(arg, tick_hint):
    """Decrypts the game's argument with OpenSSL's Blowfish: the key is the
    tick count with its low 16 bits cleared, in %08x; the window is found
    from the game's own tick count (never earlier than the launcher's)."""
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    m = re.fullmatch(r"//\*\*sqex0003([A-Za-z0-9_*-]+)(.)\*\*//", arg)
    assert m, arg
    data = base64.b64decode(m.group(1).replace("-", "+").replace("_", "/").replace("*", "="))
    base = tick_hint & 0xFFFF0000
    for key_tick in (base, (base - 0x10000) & 0xFFFFFFFF):
        dec = Cipher(Blowfish(b"%08x" % key_tick), modes.ECB()).decryptor()
        plain = swap_halves(dec.update(swap_halves(data)) + dec.finalize()).rstrip(b"\0")
        if plain.startswith(b" /T ="):
            pairs = re.findall(rb" /(\S+) =(\S*)", plain)
            return key_tick, m.group(2), [(k.decode(), v.decode()) for k, v in pairs]
    raise AssertionError("argument does not decrypt: " + arg)
