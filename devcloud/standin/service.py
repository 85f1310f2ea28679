"""The service process of the cloud stand-in: the MQTT service client that
records the agents' reports and answers them, the binding-check endpoint and
the document server, in one process started by `devcloud up`.

Run as: /usr/bin/python3 -m standin.service --state <statedir>"""

import argparse
import functools
import http.server
import json
import logging
import os
import signal
import socketserver
import sys
import threading
import time

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

from . import codes
from .state import SERVICE_USER, State

CHECK_PATH = "/orvoprintservice/check"
CHECK_HEADERS = ("ORVO_CLIENT_ID", "ORVO_NONCE", "ORVO_TIMESTAMP", "ORVO_HASH")
REPORT_FILTER = "velkarin/server_agent/+/#"
SESSION_EXPIRY = 7 * 24 * 3600

log = logging.getLogger("devcloud.service")


def command_topic(proxy_id, command, arg=None):
    topic = "velkarin/pc_proxy/%s/%s" % (proxy_id, command)
    return topic if arg is None else topic + "/" + arg


def publish_properties(pairs):
    props = Properties(PacketTypes.PUBLISH)
    if pairs:
        props.UserProperty = [(str(k), str(v)) for k, v in pairs]
    return props


# ------------------------------------------------------------------ MQTT side

class ReportService:
    """Subscribes to every agent's reports, records them, and answers the
    three that expect an answer."""

    def __init__(self, state, host, port):
        self.state = state
        self.connections = 0
        client = mqtt.Client(client_id="devcloud-service", protocol=mqtt.MQTTv5)
        client.username_pw_set(SERVICE_USER, state.service_password())
        client.reconnect_delay_set(min_delay=0.2, max_delay=1.0)
        client.on_connect = self.on_connect
        client.on_disconnect = self.on_disconnect
        client.on_subscribe = self.on_subscribe
        client.on_message = self.on_message
        self.client = client
        self.host, self.port = host, port

    def start(self):
        # A session the broker keeps: reports that agents send while the service is reconnecting
        # (after a broker restart, say) wait for it instead of being dropped.
        props = Properties(PacketTypes.CONNECT)
        props.SessionExpiryInterval = SESSION_EXPIRY
        self.client.connect_async(self.host, self.port, keepalive=30, clean_start=False,
                                  properties=props)
        self.client.loop_start()

    def stop(self):
        self.client.disconnect()
        self.client.loop_stop()
        self._mark_offline()

    def _mark_offline(self):
        try:
            os.unlink(self.state.path("service.online"))
        except FileNotFoundError:
            pass

    def on_connect(self, client, userdata, flags, reason_code, properties):
        if reason_code != 0:
            log.warning("broker refused the service: %s", reason_code)
            return
        self.connections += 1
        log.info("connected to the broker (connection %d)", self.connections)
        client.subscribe(REPORT_FILTER, qos=1)

    def on_subscribe(self, client, userdata, mid, reason_codes, properties):
        if all(rc.value < 0x80 for rc in reason_codes):
            # Tests wait for this file after (re)starting the broker.
            self.state.write_text("service.online", "%d\n" % self.connections)
        else:
            log.error("subscription refused: %s", reason_codes)

    def on_disconnect(self, client, userdata, reason_code, properties=None):
        self._mark_offline()
        log.info("disconnected from the broker: %s", reason_code)

    def on_message(self, client, userdata, msg):
        try:
            self.handle_report(msg)
        except Exception:
            log.exception("failed to handle %s", msg.topic)

    def handle_report(self, msg):
        segments = msg.topic.split("/")
        if len(segments) < 4:
            log.warning("ignored report on %s", msg.topic)
            return
        proxy_id, report = segments[2], segments[3]
        arg = segments[4] if len(segments) >= 5 else None
        props = []
        if msg.properties is not None and hasattr(msg.properties, "UserProperty"):
            props = [list(p) for p in msg.properties.UserProperty]
        record = {
            "time": round(time.time(), 3),
            "topic": msg.topic,
            "proxy": proxy_id,
            "report": report,
            "arg": arg,
            "props": props,
            "payload": msg.payload.decode("utf-8", "replace"),
            "qos": msg.qos,
            "retain": bool(msg.retain),
        }
        self.state.append_jsonl("reports.jsonl", record)
        log.info("report %s from %s arg=%s props=%s", report, proxy_id, arg, props)

        first = {}
        for name, value in props:
            first.setdefault(name, value)
        if report == "login_info":
            info = self.state.login_info()
            self.send(proxy_id, "login_info", None,
                      [(k, info[k]) for k in ("ent_id", "ent_name", "branch_id", "branch_name")])
        elif report in ("printer_add", "printer_del") and arg:
            reply_name = report + "_result"
            reply = self.state.replies()[reply_name]
            code = int(reply["code"])
            if report == "printer_add" and code == 0:
                self.state.update_printers(proxy_id, arg, {
                    "name": first.get("name", ""),
                    "type": first.get("type", ""),
                    "paper_type": first.get("paper_type", ""),
                })
            elif report == "printer_del" and code in (0, 100001):
                self.state.update_printers(proxy_id, arg, None)
            self.send(proxy_id, reply_name, arg, [("code", str(code)), ("msg", reply.get("msg", ""))])

    def send(self, proxy_id, command, arg, pairs, payload=b""):
        topic = command_topic(proxy_id, command, arg)
        info = self.client.publish(topic, payload, qos=1, properties=publish_properties(pairs))
        log.info("sent %s props=%s rc=%s", topic, pairs, info.rc)


# ------------------------------------------------------------------ HTTP side

class QuietServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class CheckHandler(http.server.BaseHTTPRequestHandler):
    """The binding check: 200 with the Proxy ID once bound, 401 with the
    Proxy ID when the binding was removed (or never existed), 403 for a hash
    that does not prove the registration code, 400 for a request without the
    headers. Only the 200 and 400/401 answers carry the Proxy ID."""

    server_version = "devcloud-check/1.0"
    state = None

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path != CHECK_PATH:
            self.answer(404, "", {"path": self.path})
            return
        values = {name: self.headers.get(name) for name in CHECK_HEADERS}
        record = {
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "client_id": values["ORVO_CLIENT_ID"],
        }
        if any(v is None for v in values.values()):
            record["verdict"] = "missing header"
            self.answer(400, "", record)
            return
        proxy_id = values["ORVO_CLIENT_ID"]
        binding = self.state.bindings().get(proxy_id)
        if binding is None:
            # Without a registration code there is no hash to check; an
            # identity the service never bound is simply not bound.
            record["verdict"] = "unknown"
            self.answer(401, proxy_id, record)
            return
        client_key, status = binding
        expected = codes.check_hash(self.state.registration_key, proxy_id, client_key,
                                    values["ORVO_NONCE"], values["ORVO_TIMESTAMP"])
        if values["ORVO_HASH"] != expected:
            record["verdict"] = "wrong hash"
            self.answer(403, "", record)
            return
        record["verdict"] = status
        self.answer(200 if status == "bound" else 401, proxy_id, record)

    def answer(self, status, body, record):
        record["status"] = status
        record["time"] = round(time.time(), 3)
        self.state.append_jsonl("checks.jsonl", record)
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, fmt, *args):
        log.info("check: " + fmt, *args)


class DocHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        log.info("docs: " + fmt, *args)


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def main():
    parser = argparse.ArgumentParser(description="devcloud service process")
    parser.add_argument("--state", required=True)
    parser.add_argument("--check-port", type=int, default=0)
    parser.add_argument("--doc-port", type=int, default=0)
    args = parser.parse_args()

    logging.basicConfig(level=logging.INFO, stream=sys.stderr,
                        format="%(asctime)s %(name)s %(levelname)s %(message)s")
    state = State(args.state)
    env = state.env()
    docs = state.path("docs")
    os.makedirs(docs, exist_ok=True)

    CheckHandler.state = state
    check = QuietServer(("127.0.0.1", args.check_port), CheckHandler)
    doc = QuietServer(("127.0.0.1", args.doc_port), functools.partial(DocHandler, directory=docs))
    serve(check)
    serve(doc)

    service = ReportService(state, env["BROKER_HOST"], int(env["BROKER_PORT"]))
    service.start()
    state.write_json("service.ports", {"check": check.server_address[1], "docs": doc.server_address[1]})
    log.info("check endpoint on %d, documents on %d", check.server_address[1], doc.server_address[1])

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(0.1):
        pass
    service.stop()
    check.shutdown()
    doc.shutdown()
    log.info("stopped")


if __name__ == "__main__":
    main()
