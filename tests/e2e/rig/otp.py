"""One-time codes, and the account service's check of them."""
import base64
import hashlib
import hmac
import struct
import time
import urllib.parse

from .doors import Answer


def totp(secret, when, digits=6, period=30):
    """RFC 6238 over SHA-1, from a Base32 secret (spaces and case allowed)."""
    key = secret.replace(" ", "").upper()
    key = base64.b32decode(key + "=" * (-len(key) % 8))
    mac = hmac.new(key, struct.pack(">Q", int(when) // period), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    return "%0*d" % (digits, (struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % 10 ** digits)


OTP_REFUSED = 'window.external.user("login=auth,ng,err,The one-time password is incorrect.");'


def totp_checker(secrets, sent):
    """A scenario override for the account service: the posted otppw must be
    the code of the account's secret (secrets: name -> Base32) for the
    current 30-second step or a neighbour, else the login is refused. Every
    code posted is appended to sent."""
    def override(request, step, good):
        if step != "login":
            return None
        form = urllib.parse.parse_qs(request["body"].decode(), keep_blank_values=True)
        user, code = form["sqexid"][0], form["otppw"][0]
        sent.append(code)
        now = time.time()
        if user in secrets and code in {totp(secrets[user], now + d * 30) for d in (-1, 0, 1)}:
            return None
        return Answer(200, "<html><script>%s</script></html>" % OTP_REFUSED)
    return override
