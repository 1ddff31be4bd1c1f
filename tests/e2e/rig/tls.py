"""HTTPS for the fake services, from a test authority of the run's own."""
import os
import ssl
import sys


def make_tls(folder):
    """A test authority made for this run, and a server context whose
    certificate for localhost it signs: (context, DER of the authority)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
    import tls_rig
    from cryptography.hazmat.primitives import serialization
    ca = tls_rig.make_certificates(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "trusted.pem"))
    return context, ca.public_bytes(serialization.Encoding.DER)
