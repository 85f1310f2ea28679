"""The state folder shared by the broker plugin, the service process and the
mini-program stand-in. Everything is a small file so that each process can
re-read it at any time:

  env             shell lines with the ports and keys (for tests and scripts)
  bindings        "<proxy-id> <client-key> bound|removed", read by the plugin
  faults          "<proxy-id> bad-nonce|bad-verifier", read by the plugin
  replies.json    reply codes of printer_add_result and printer_del_result
  login_info.json the enterprise named in the login_info answer
  printers.json   printers the service accepted, per Proxy ID
  reports.jsonl   every report the service received, one JSON object a line
  checks.jsonl    every binding-check request, one JSON object a line
  service.secret  the service's broker password (private)

Writers replace a file by renaming a complete temporary copy, under one lock
file, so readers never see half a file. The broker reads as its own
unprivileged user, so shared files are world-readable."""

import contextlib
import fcntl
import json
import os
import shlex
import tempfile

from . import codes

SERVICE_USER = "devcloud-service"

DEFAULT_REPLIES = {
    "printer_add_result": {"code": 0, "msg": ""},
    "printer_del_result": {"code": 0, "msg": ""},
}
DEFAULT_LOGIN_INFO = {
    "ent_id": "10086",
    "ent_name": "鹭岑汽修演示店",
    "branch_id": "1",
    "branch_name": "总店",
}


class State:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    # ------------------------------------------------------------ plumbing

    @contextlib.contextmanager
    def locked(self):
        """Serialises read-modify-write cycles of the mini-program commands."""
        fd = os.open(self.path(".lock"), os.O_CREAT | os.O_RDWR, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            yield
        finally:
            os.close(fd)

    def write_text(self, name, text, mode=0o644):
        fd, tmp = tempfile.mkstemp(dir=self.folder, prefix="." + name + ".")
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(tmp, mode)
            os.replace(tmp, self.path(name))
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(tmp)
            raise

    def read_text(self, name, default=""):
        try:
            with open(self.path(name), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return default

    def read_json(self, name, default):
        text = self.read_text(name, None)
        if text is None:
            return default
        return json.loads(text)

    def write_json(self, name, value):
        self.write_text(name, json.dumps(value, ensure_ascii=False, indent=1) + "\n")

    def append_jsonl(self, name, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        # One write on an O_APPEND descriptor keeps lines whole.
        fd = os.open(self.path(name), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, line.encode("utf-8"))
        finally:
            os.close(fd)

    def read_jsonl(self, name):
        records = []
        for line in self.read_text(name).splitlines():
            line = line.strip()
            if line:
                records.append(json.loads(line))
        return records

    # ----------------------------------------------------------------- env

    def write_env(self, values):
        self.write_text("env", "".join("%s=%s\n" % (k, shlex.quote(str(v))) for k, v in values.items()))

    def env(self):
        values = {}
        for line in self.read_text("env").splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                parts = shlex.split(value)
                values[key.strip()] = parts[0] if parts else ""
        if not values:
            raise RuntimeError("%s has no env file: run `devcloud up %s` first" % (self.folder, self.folder))
        return values

    @property
    def registration_key(self):
        return self.env().get("REGISTRATION_KEY", codes.DEFAULT_REGISTRATION_KEY)

    @property
    def deletion_key(self):
        return self.env().get("DELETION_KEY", codes.DEFAULT_DELETION_KEY)

    def service_password(self):
        return self.read_text("service.secret").strip()

    # ------------------------------------------------------------ bindings

    def bindings(self):
        """{proxy_id: (client_key, "bound" | "removed")}, later lines winning."""
        result = {}
        for line in self.read_text("bindings").splitlines():
            fields = line.split()
            if len(fields) == 3:
                result[fields[0]] = (fields[1], fields[2])
        return result

    def _write_bindings(self, bindings):
        self.write_text("bindings", "".join("%s %s %s\n" % (pid, key, st) for pid, (key, st) in bindings.items()))

    def set_binding(self, proxy_id, client_key, status):
        with self.locked():
            bindings = self.bindings()
            bindings[proxy_id] = (client_key, status)
            self._write_bindings(bindings)

    def set_binding_status(self, proxy_id, status):
        """Returns the binding's client key, or None when the id is unknown."""
        with self.locked():
            bindings = self.bindings()
            if proxy_id not in bindings:
                return None
            key = bindings[proxy_id][0]
            bindings[proxy_id] = (key, status)
            self._write_bindings(bindings)
            return key

    # --------------------------------------------------------------- faults

    def faults(self):
        result = {}
        for line in self.read_text("faults").splitlines():
            fields = line.split()
            if len(fields) == 2:
                result[fields[0]] = fields[1]
        return result

    def set_fault(self, proxy_id, fault):
        with self.locked():
            faults = self.faults()
            if fault == "none":
                faults.pop(proxy_id, None)
            else:
                faults[proxy_id] = fault
            self.write_text("faults", "".join("%s %s\n" % kv for kv in faults.items()))

    # ------------------------------------------------- service configuration

    def replies(self):
        replies = {k: dict(v) for k, v in DEFAULT_REPLIES.items()}
        replies.update(self.read_json("replies.json", {}))
        return replies

    def set_reply(self, name, code, msg):
        with self.locked():
            replies = self.read_json("replies.json", {})
            replies[name] = {"code": code, "msg": msg}
            self.write_json("replies.json", replies)

    def login_info(self):
        info = dict(DEFAULT_LOGIN_INFO)
        info.update(self.read_json("login_info.json", {}))
        return info

    def set_login_info(self, info):
        with self.locked():
            self.write_json("login_info.json", info)

    def printers(self):
        return self.read_json("printers.json", {})

    def update_printers(self, proxy_id, key, fields):
        """Records (fields a dict) or forgets (fields None) one accepted printer."""
        with self.locked():
            printers = self.printers()
            mine = printers.setdefault(proxy_id, {})
            if fields is None:
                mine.pop(key, None)
            else:
                mine[key] = fields
            if not mine:
                printers.pop(proxy_id, None)
            self.write_json("printers.json", printers)
