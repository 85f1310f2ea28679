"""A tiny MQTT v5 agent on raw sockets that does the agent's side of the
SCRAM-SHA-256 exchange exactly as the agent does, so that the stand-in is
tested against the agent's forms and not against RFC 5802:

  - the password is md5hex(client key + md5hex(registration key + proxy id + client key));
  - the salted password is used as its 64-character lower-case hex text, and
    that text is the HMAC key of "Client Key" and "Server Key";
  - the auth message joins client-first-bare, server-first and
    client-final-without-proof with nothing between them.

Variants (`flavour`) deliberately get one of these wrong so that tests can
show the broker refuses them. Stdlib only."""

import base64
import hashlib
import hmac
import random
import socket
import struct
import time
import uuid

METHOD = "SCRAM-SHA-256"
# The agent's random-text table: lower-case letters, digits, and printable
# punctuation other than '"', ',', '=', '\\', '`' and '|'.
RANDOM_TABLE = "abcdefghijklmnopqrstuvwxyz0123456789!#$%&'()*+-./:;<>?@[]^_{}~"

CONNECT, CONNACK, PUBLISH, PUBACK = 0x10, 0x20, 0x30, 0x40
SUBSCRIBE, SUBACK, DISCONNECT, AUTH = 0x82, 0x90, 0xE0, 0xF0
PROP_AUTH_METHOD, PROP_AUTH_DATA, PROP_USER = 0x15, 0x16, 0x26
PROP_SESSION_EXPIRY = 0x11


def random_text(n):
    return "".join(random.choice(RANDOM_TABLE) for _ in range(n))


def md5hex(*parts):
    return hashlib.md5("".join(parts).encode()).hexdigest()


def get_attr_value(text, name):
    """The agent's attribute lookup: "name=" at the start, else after ","."""
    pattern = name + "="
    if text.startswith(pattern):
        start = len(pattern)
    else:
        at = text.find("," + pattern)
        if at < 0:
            return ""
        start = at + 1 + len(pattern)
    end = text.find(",", start)
    return text[start:] if end < 0 else text[start:end]


class Identity:
    def __init__(self, registration_key, proxy_id=None, client_key=None):
        self.registration_key = registration_key
        self.proxy_id = proxy_id or str(uuid.uuid4())
        self.client_key = client_key or random_text(16)

    @property
    def signature(self):
        return md5hex(self.registration_key, self.proxy_id, self.client_key)

    @property
    def code(self):
        return "%s|%s|%s" % (self.proxy_id, self.client_key, self.signature)

    @property
    def password(self):
        return md5hex(self.client_key, self.signature)


# ------------------------------------------------------------- MQTT framing

def varint(n):
    out = bytearray()
    while True:
        byte, n = n % 128, n // 128
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def utf8(text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    return struct.pack(">H", len(data)) + data


def properties(pairs):
    """pairs: (identifier, value) with str values for strings, bytes for
    binary data and int for four-byte integers; user properties as
    (0x26, (name, value))."""
    body = bytearray()
    for ident, value in pairs:
        body.append(ident)
        if ident == PROP_USER:
            body += utf8(value[0]) + utf8(value[1])
        elif isinstance(value, int):
            body += struct.pack(">I", value)
        else:
            body += utf8(value)
    return varint(len(body)) + bytes(body)


def read_varint(data, pos):
    value, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, pos


def parse_properties(data, pos):
    """Returns ({identifier: value} with user properties as an ordered list
    under 0x26, next position). Only the identifiers the broker sends us."""
    length, pos = read_varint(data, pos)
    end = pos + length
    props = {PROP_USER: []}
    while pos < end:
        ident = data[pos]
        pos += 1
        if ident in (0x15, 0x16, 0x1F, 0x03, 0x08, 0x09, 0x12, 0x1A, 0x1C):
            (n,) = struct.unpack_from(">H", data, pos)
            value = data[pos + 2:pos + 2 + n]
            pos += 2 + n
            props[ident] = value if ident in (0x16, 0x09) else value.decode()
        elif ident == PROP_USER:
            (n,) = struct.unpack_from(">H", data, pos)
            name = data[pos + 2:pos + 2 + n].decode()
            pos += 2 + n
            (m,) = struct.unpack_from(">H", data, pos)
            value = data[pos + 2:pos + 2 + m].decode()
            pos += 2 + m
            props[PROP_USER].append((name, value))
        elif ident in (0x01, 0x17, 0x19, 0x24, 0x25, 0x28, 0x29, 0x2A):
            props[ident] = data[pos]
            pos += 1
        elif ident in (0x13, 0x21, 0x22, 0x23):
            (props[ident],) = struct.unpack_from(">H", data, pos)
            pos += 2
        elif ident in (0x02, 0x11, 0x18, 0x27):
            (props[ident],) = struct.unpack_from(">I", data, pos)
            pos += 4
        elif ident == 0x0B:
            props[ident], pos = read_varint(data, pos)
        else:
            raise ValueError("unexpected property 0x%02x" % ident)
    return props, end


class Packet:
    def __init__(self, first, body):
        self.type = first & 0xF0
        self.flags = first & 0x0F
        self.body = body


class Connection:
    def __init__(self, host, port, timeout=5.0, tls=None):
        """tls: an ssl.SSLContext to speak TLS to host, or None for the clear."""
        self.sock = socket.create_connection((host, port), timeout=timeout)
        if tls is not None:
            self.sock = tls.wrap_socket(self.sock, server_hostname=host)
        self.buffer = b""
        self.next_id = 1

    def close(self):
        self.sock.close()

    def send(self, first, body):
        self.sock.sendall(bytes([first]) + varint(len(body)) + body)

    def _complete(self):
        """A whole packet from the buffer, or None; a timeout while reading
        leaves a partial packet in the buffer for the next call."""
        data = self.buffer
        if len(data) < 2:
            return None
        length, shift, pos = 0, 0, 1
        while True:
            if pos >= len(data):
                return None
            byte = data[pos]
            pos += 1
            length |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        if len(data) < pos + length:
            return None
        self.buffer = data[pos + length:]
        return Packet(data[0], data[pos:pos + length])

    def receive(self):
        while True:
            packet = self._complete()
            if packet:
                return packet
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the broker closed the connection")
            self.buffer += chunk


# ---------------------------------------------------------------- the agent

class Outcome:
    """What one connection attempt saw."""

    def __init__(self):
        self.auth_reason = None       # reason code of the broker's AUTH, None if none came
        self.auth_method = None
        self.server_first = None
        self.client_nonce = None
        self.connack_reason = None    # None when the broker closed without CONNACK
        self.session_present = False
        self.connack_props = {}
        self.server_final = None
        self.verifier_ok = None


class Agent:
    """One MQTT v5 session of a fake agent."""

    def __init__(self, host, port, identity, tls=None):
        self.host, self.port = host, port
        self.identity = identity
        self.tls = tls
        self.conn = None
        self.messages = []

    # -- SCRAM, as the agent does it

    def salted_key(self, password, salt, iterations, flavour):
        salted = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, max(iterations, 1), 32)
        return salted if flavour == "raw-salted-key" else salted.hex().encode()

    def connect(self, client_id=None, username=None, client_key=None, flavour="agent",
                method=METHOD, keep_open=True, session_expiry=None):
        """Runs CONNECT, AUTH, AUTH, CONNACK. flavour: "agent" (right),
        "comma-auth-message", "raw-salted-key", "tampered-proof",
        "wrong-nonce-echo". With session_expiry (seconds) the session is taken
        up (clean start off) and kept that long after the connection ends."""
        ident = self.identity
        out = Outcome()
        out.client_nonce = random_text(16)
        bare = "n=%s,r=%s" % (ident.proxy_id, out.client_nonce)
        client_id = ident.proxy_id if client_id is None else client_id
        username = ident.proxy_id if username is None else username

        clean_start = 0x02 if session_expiry is None else 0
        body = utf8("MQTT") + bytes([5, 0x80 | clean_start]) + struct.pack(">H", 60)
        props = [(PROP_AUTH_METHOD, method), (PROP_AUTH_DATA, ("n,," + bare).encode())]
        if session_expiry is not None:
            props.append((PROP_SESSION_EXPIRY, session_expiry))
        body += properties(props)
        body += utf8(client_id) + utf8(username)
        self.conn = Connection(self.host, self.port, tls=self.tls)
        self.conn.send(CONNECT, body)

        auth_message = None
        salted = None
        try:
            packet = self.conn.receive()
            if packet.type == AUTH:
                out.auth_reason = packet.body[0]
                props, _ = parse_properties(packet.body, 1)
                out.auth_method = props.get(PROP_AUTH_METHOD)
                out.server_first = props.get(PROP_AUTH_DATA, b"").decode()
                server_nonce = get_attr_value(out.server_first, "r")
                salt = base64.b64decode(get_attr_value(out.server_first, "s") or "")
                iterations = int(get_attr_value(out.server_first, "i") or 0)
                if out.auth_reason != 24 or not server_nonce.startswith(out.client_nonce):
                    # The agent gives up here and sends nothing more.
                    self.close()
                    return out
                echoed = server_nonce + ("x" if flavour == "wrong-nonce-echo" else "")
                without_proof = "c=biws,r=" + echoed
                joiner = "," if flavour == "comma-auth-message" else ""
                auth_message = joiner.join([bare, out.server_first, without_proof]).encode()
                key = client_key if client_key is not None else ident.client_key
                password = md5hex(key, md5hex(ident.registration_key, ident.proxy_id, key))
                salted = self.salted_key(password, salt, iterations, flavour)
                client_key_mac = hmac.new(salted, b"Client Key", hashlib.sha256).digest()
                stored = hashlib.sha256(client_key_mac).digest()
                signature = hmac.new(stored, auth_message, hashlib.sha256).digest()
                proof = bytearray(a ^ b for a, b in zip(client_key_mac, signature))
                if flavour == "tampered-proof":
                    proof[0] ^= 1
                final = without_proof + ",p=" + base64.b64encode(bytes(proof)).decode()
                self.conn.send(AUTH, bytes([24]) + properties(
                    [(PROP_AUTH_DATA, final.encode()), (PROP_AUTH_METHOD, METHOD)]))
                packet = self.conn.receive()
            if packet.type == CONNACK:
                out.session_present = bool(packet.body[0] & 1)
                out.connack_reason = packet.body[1]
                out.connack_props, _ = parse_properties(packet.body, 2)
                if out.connack_reason == 0 and auth_message is not None:
                    out.server_final = out.connack_props.get(PROP_AUTH_DATA, b"").decode()
                    server_key = hmac.new(salted, b"Server Key", hashlib.sha256).digest()
                    expected = hmac.new(server_key, auth_message, hashlib.sha256).digest()
                    out.verifier_ok = get_attr_value(out.server_final, "v") == \
                        base64.b64encode(expected).decode()
        except (ConnectionError, socket.timeout, OSError):
            pass
        if out.connack_reason != 0 or not keep_open:
            self.close()
        return out

    def close(self):
        if self.conn:
            try:
                self.conn.send(DISCONNECT, b"\x00\x00")
            except OSError:
                pass
            self.conn.close()
            self.conn = None

    # -- the session

    def _packet_id(self):
        pid = self.conn.next_id
        self.conn.next_id = pid % 65535 + 1
        return pid

    def _until(self, wanted_type, timeout):
        """Reads packets, keeping PUBLISHes, until one of wanted_type."""
        deadline = time.monotonic() + timeout
        while True:
            self.conn.sock.settimeout(max(0.01, deadline - time.monotonic()))
            packet = self.conn.receive()
            if packet.type == PUBLISH:
                self._keep(packet)
                if wanted_type == PUBLISH:
                    return packet
            elif packet.type == wanted_type:
                return packet

    def subscribe(self, topic_filter, qos=1):
        """Returns the SUBACK reason code."""
        pid = self._packet_id()
        self.conn.send(SUBSCRIBE, struct.pack(">H", pid) + b"\x00" + utf8(topic_filter) + bytes([qos]))
        packet = self._until(SUBACK, 5)
        _props, pos = parse_properties(packet.body, 2)
        return packet.body[pos]

    def publish(self, topic, user_props=(), payload=b""):
        """QoS 1; returns the PUBACK reason code."""
        pid = self._packet_id()
        body = utf8(topic) + struct.pack(">H", pid)
        body += properties([(PROP_USER, p) for p in user_props]) + payload
        self.conn.send(PUBLISH | 0x02, body)
        packet = self._until(PUBACK, 5)
        return packet.body[2] if len(packet.body) > 2 else 0

    def _keep(self, packet):
        data = packet.body
        (n,) = struct.unpack_from(">H", data, 0)
        topic = data[2:2 + n].decode()
        pos = 2 + n
        qos = (packet.flags >> 1) & 3
        if qos:
            (pid,) = struct.unpack_from(">H", data, pos)
            pos += 2
            self.conn.send(PUBACK, struct.pack(">H", pid))
        props, pos = parse_properties(data, pos)
        self.messages.append({"topic": topic, "props": props[PROP_USER], "payload": data[pos:], "qos": qos})

    def wait_message(self, predicate, timeout=5.0):
        """Returns the first kept or arriving message that predicate accepts,
        or None after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            for m in self.messages:
                if predicate(m):
                    self.messages.remove(m)
                    return m
            if time.monotonic() >= deadline:
                return None
            try:
                self._until(PUBLISH, max(0.01, deadline - time.monotonic()))
            except socket.timeout:
                pass
