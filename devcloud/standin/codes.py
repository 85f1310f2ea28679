"""The texts that prove who is speaking: the registration code and its
signature, the SCRAM password, the binding-check hash and the proxy_del hash.

Computed with hashlib, independently of the agent's own primitives."""

import hashlib
import re

DEFAULT_REGISTRATION_KEY = "rK4v9PzQ2mLx7Tw1"
DEFAULT_DELETION_KEY = "dE8nW3qY6tBc0Hs5"
DEFAULT_ITERATIONS = 4096

PROXY_ID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
# The agent's client keys come from a 62-character table: lower-case letters,
# digits and the printable ASCII punctuation other than '"', ',', '=', '\\',
# '`' and '|'.
CLIENT_KEY_CHARS = "abcdefghijklmnopqrstuvwxyz0123456789!#$%&'()*+-./:;<>?@[]^_{}~"
CLIENT_KEY_RE = re.compile("^[%s]{16}$" % re.escape(CLIENT_KEY_CHARS))
SIGNATURE_RE = re.compile(r"^[0-9a-f]{32}$")


def md5hex(*parts):
    h = hashlib.md5()
    for part in parts:
        h.update(part.encode("utf-8") if isinstance(part, str) else part)
    return h.hexdigest()


def signature(registration_key, proxy_id, client_key):
    return md5hex(registration_key, proxy_id, client_key)


def registration_code(registration_key, proxy_id, client_key):
    return "%s|%s|%s" % (proxy_id, client_key, signature(registration_key, proxy_id, client_key))


def scram_password(registration_key, proxy_id, client_key):
    return md5hex(client_key, signature(registration_key, proxy_id, client_key))


def check_hash(registration_key, proxy_id, client_key, nonce, timestamp):
    code = registration_code(registration_key, proxy_id, client_key)
    return md5hex(proxy_id, code, nonce, timestamp)


def proxy_del_hash(registration_key, deletion_key, proxy_id, client_key, nonce):
    code = registration_code(registration_key, proxy_id, client_key)
    return md5hex(deletion_key, code, nonce)


class CodeError(ValueError):
    pass


def parse_registration_code(code, registration_key):
    """Returns (proxy_id, client_key) of a genuine registration code; raises
    CodeError naming what is wrong otherwise."""
    code = code.strip()
    parts = code.split("|")
    if len(parts) != 3:
        raise CodeError("a registration code has three fields separated by '|', got %d" % len(parts))
    proxy_id, client_key, sig = parts
    if not PROXY_ID_RE.match(proxy_id):
        raise CodeError("the Proxy ID %r is not a lower-case GUID text" % proxy_id)
    if not CLIENT_KEY_RE.match(client_key):
        raise CodeError("the Client Key %r is not 16 characters of the agent's table" % client_key)
    if not SIGNATURE_RE.match(sig):
        raise CodeError("the signature %r is not 32 lower-case hex digits" % sig)
    if sig != signature(registration_key, proxy_id, client_key):
        raise CodeError("the signature does not match the registration key")
    return proxy_id, client_key
