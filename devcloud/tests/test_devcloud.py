"""End-to-end tests of the cloud stand-in: a real broker with the SCRAM
plugin, the service process and the mini-program stand-in, driven by a fake
agent that speaks MQTT v5 on raw sockets (scram_agent.py). Each failing test
prints the broker's and the service's logs."""

import base64
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
DEVCLOUD = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from scram_agent import Agent, Identity, get_attr_value, md5hex  # noqa: E402

PYTHON = "/usr/bin/python3"


def run(*argv, check=True, env=None):
    result = subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(argv), result.returncode,
                                                         result.stdout, result.stderr))
    return result


class Cloud:
    """One devcloud in a temporary state folder."""

    def __init__(self, extra_env=None):
        self.folder = tempfile.mkdtemp(prefix="devcloud-test-")
        env = {k: v for k, v in os.environ.items()
               if k not in ("REGISTRATION_KEY", "DELETION_KEY", "SCRAM_ITERATIONS")}
        env.update(extra_env or {})
        run(os.path.join(DEVCLOUD, "devcloud"), "up", self.folder, env=env)
        self.env = {}
        with open(os.path.join(self.folder, "env")) as f:
            for line in f:
                key, value = line.rstrip("\n").split("=", 1)
                self.env[key] = value
        self.port = int(self.env["BROKER_PORT"])

    def devcloud(self, *args, check=True):
        return run(os.path.join(DEVCLOUD, "devcloud"), args[0], self.folder, *args[1:], check=check)

    def mini(self, *args, check=True):
        return run(os.path.join(DEVCLOUD, "miniprogram"), "--state", self.folder, *args, check=check)

    def down(self):
        run(os.path.join(DEVCLOUD, "devcloud"), "down", self.folder)
        shutil.rmtree(self.folder, ignore_errors=True)

    def logs(self):
        out = []
        for name in ("mosquitto.log", "service.log"):
            try:
                with open(os.path.join(self.folder, name), errors="replace") as f:
                    out.append("---- %s ----\n%s" % (name, "".join(f.readlines()[-60:])))
            except OSError:
                pass
        return "\n".join(out)

    def identity(self, bind=True):
        ident = Identity(self.env["REGISTRATION_KEY"])
        if bind:
            self.mini("bind", ident.code)
        return ident

    def agent(self, ident):
        return Agent("127.0.0.1", self.port, ident)

    def connected(self, ident):
        """An agent whose session is up and subscribed to its own commands."""
        agent = self.agent(ident)
        outcome = agent.connect()
        assert outcome.connack_reason == 0, vars(outcome)
        assert agent.subscribe("velkarin/pc_proxy/%s/#" % ident.proxy_id) == 1
        return agent

    def check(self, proxy_id, code=None, nonce="1846741", timestamp="1715000000", hash_=None, headers=None):
        """GET on the check endpoint; returns (status, body)."""
        if headers is None:
            digest = hash_ or md5hex(proxy_id, code, nonce, timestamp)
            headers = {"User-Agent": "OrvoPrintService 1.0", "ORVO_CLIENT_ID": proxy_id,
                       "ORVO_NONCE": nonce, "ORVO_TIMESTAMP": timestamp, "ORVO_HASH": digest}
        url = "http://127.0.0.1:%s/orvoprintservice/check" % self.env["CHECK_PORT"]
        request = urllib.request.Request(url, headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=5) as response:
                return response.status, response.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def reports(self, *args):
        out = self.mini("reports", *args).stdout
        return [json.loads(line) for line in out.splitlines()]


def setUpModule():
    global cloud
    cloud = Cloud()


def tearDownModule():
    cloud.down()


class CloudTestCase(unittest.TestCase):
    def run(self, result=None):
        # Show the servers' side of a failure.
        before = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            sys.stderr.write("\n" + cloud.logs() + "\n")
        return outcome


class StartTest(CloudTestCase):
    def test_env_names_listening_loopback_ports_and_default_keys(self):
        env = cloud.env
        self.assertEqual(env["BROKER_HOST"], "127.0.0.1")
        self.assertEqual(env["CHECK_HOST"], "127.0.0.1")
        self.assertEqual(env["REGISTRATION_KEY"], "rK4v9PzQ2mLx7Tw1")
        self.assertEqual(env["DELETION_KEY"], "dE8nW3qY6tBc0Hs5")
        self.assertEqual(env["SCRAM_ITERATIONS"], "4096")
        for name in ("BROKER_PORT", "BROKER_TLS_PORT", "CHECK_PORT", "DOC_PORT"):
            with socket.create_connection(("127.0.0.1", int(env[name])), timeout=2):
                pass
        self.assertEqual(env["BROKER_CA_FILE"], os.path.join(cloud.folder, "tls", "ca.pem"))

    def test_document_server_serves_the_docs_folder(self):
        with open(os.path.join(cloud.folder, "docs", "order.pdf"), "wb") as f:
            f.write(b"%PDF-1.4 test")
        base = "http://127.0.0.1:%s/" % cloud.env["DOC_PORT"]
        with urllib.request.urlopen(base + "order.pdf", timeout=5) as response:
            self.assertEqual(response.read(), b"%PDF-1.4 test")
        with self.assertRaises(urllib.error.HTTPError) as ctx:
            urllib.request.urlopen(base + "missing.pdf", timeout=5)
        self.assertEqual(ctx.exception.code, 404)


class AuthenticationTest(CloudTestCase):
    def test_unbound_identity_is_refused_with_135_before_any_challenge(self):
        ident = cloud.identity(bind=False)
        outcome = cloud.agent(ident).connect()
        self.assertIsNone(outcome.auth_reason)
        self.assertEqual(outcome.connack_reason, 135)

    def test_bind_refuses_codes_that_are_not_genuine(self):
        ident = cloud.identity(bind=False)
        other_key = Identity("AAAAAAAAAAAAAAAA", ident.proxy_id, ident.client_key)
        cases = {
            "wrong signature": "%s|%s|%s" % (ident.proxy_id, ident.client_key, "0" * 32),
            "signed with another key": other_key.code,
            "upper-case id": ident.code.replace(ident.proxy_id, ident.proxy_id.upper()),
            "two fields": "%s|%s" % (ident.proxy_id, ident.signature),
            "changed client key": "%s|%s|%s" % (ident.proxy_id, "a" * 16, ident.signature),
        }
        for name, code in cases.items():
            with self.subTest(name):
                result = cloud.mini("bind", code, check=False)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("refused", result.stderr)
        self.assertEqual(cloud.agent(ident).connect().connack_reason, 135)

    def test_bound_identity_passes_the_exchange_and_the_server_proves_itself(self):
        ident = cloud.identity()
        agent = cloud.agent(ident)
        outcome = agent.connect()
        agent.close()
        self.assertEqual(outcome.auth_reason, 24)
        self.assertEqual(outcome.auth_method, "SCRAM-SHA-256")
        server_nonce = get_attr_value(outcome.server_first, "r")
        self.assertTrue(server_nonce.startswith(outcome.client_nonce))
        self.assertGreater(len(server_nonce), len(outcome.client_nonce))
        self.assertEqual(len(base64.b64decode(get_attr_value(outcome.server_first, "s"))), 16)
        self.assertEqual(get_attr_value(outcome.server_first, "i"), "4096")
        self.assertEqual(outcome.connack_reason, 0)
        self.assertEqual(outcome.connack_props.get(0x15), "SCRAM-SHA-256")
        self.assertTrue(outcome.server_final.startswith("v="))
        self.assertTrue(outcome.verifier_ok)

    def test_only_the_agents_own_forms_are_accepted(self):
        # Each variant gets one detail of the exchange wrong, several of them
        # the way RFC 5802 would have it.
        ident = cloud.identity()
        cases = {
            "RFC auth message with commas": dict(flavour="comma-auth-message"),
            "raw salted password as HMAC key": dict(flavour="raw-salted-key"),
            "tampered proof": dict(flavour="tampered-proof"),
            "server nonce not echoed": dict(flavour="wrong-nonce-echo"),
            "wrong client key": dict(client_key="b" * 16),
            "client id differs from the SCRAM user": dict(client_id="someone-else"),
        }
        for name, kwargs in cases.items():
            with self.subTest(name):
                outcome = cloud.agent(ident).connect(**kwargs)
                self.assertEqual(outcome.connack_reason, 135, vars(outcome))
        self.assertEqual(cloud.agent(ident).connect(keep_open=False).connack_reason, 0)

    def test_faults_break_the_servers_side_of_the_exchange(self):
        ident = cloud.identity()
        cloud.mini("fault", ident.proxy_id, "bad-nonce")
        outcome = cloud.agent(ident).connect()
        self.assertEqual(outcome.auth_reason, 24)
        self.assertFalse(get_attr_value(outcome.server_first, "r").startswith(outcome.client_nonce))

        cloud.mini("fault", ident.proxy_id, "bad-verifier")
        outcome = cloud.agent(ident).connect(keep_open=False)
        self.assertEqual(outcome.connack_reason, 0)
        self.assertFalse(outcome.verifier_ok)

        cloud.mini("fault", ident.proxy_id, "none")
        outcome = cloud.agent(ident).connect(keep_open=False)
        self.assertTrue(outcome.verifier_ok)


class TlsTest(CloudTestCase):
    def test_the_tls_listener_runs_the_same_exchange_behind_a_certificate_of_its_own_ca(self):
        ident = cloud.identity()
        context = ssl.create_default_context(cafile=cloud.env["BROKER_CA_FILE"])
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        port = int(cloud.env["BROKER_TLS_PORT"])
        for host in ("localhost", "127.0.0.1"):
            outcome = Agent(host, port, ident, tls=context).connect(keep_open=False)
            self.assertEqual(outcome.connack_reason, 0, host)
            self.assertTrue(outcome.verifier_ok, host)

    def test_the_tls_listener_speaks_nothing_else(self):
        ident = cloud.identity()
        outcome = Agent("127.0.0.1", int(cloud.env["BROKER_TLS_PORT"]), ident).connect()
        self.assertIsNone(outcome.auth_reason)
        self.assertIsNone(outcome.connack_reason)
        # Nor is its certificate one that the system's authorities vouch for.
        with self.assertRaises(ssl.SSLCertVerificationError):
            Agent("localhost", int(cloud.env["BROKER_TLS_PORT"]), ident,
                  tls=ssl.create_default_context()).connect()


class AccessTest(CloudTestCase):
    def test_an_agent_is_kept_to_topics_of_its_own_proxy_id(self):
        ident, other = cloud.identity(), cloud.identity()
        # The CONNECT user name is not trusted: the broker replaces it.
        agent = cloud.agent(ident)
        self.assertEqual(agent.connect(username=other.proxy_id).connack_reason, 0)
        try:
            self.assertEqual(agent.subscribe("velkarin/pc_proxy/%s/#" % ident.proxy_id), 1)
            for topic_filter in ("velkarin/pc_proxy/%s/#" % other.proxy_id, "velkarin/pc_proxy/+/#",
                                 "velkarin/#", "#", "velkarin/server_agent/%s/#" % ident.proxy_id):
                with self.subTest(subscribe=topic_filter):
                    self.assertEqual(agent.subscribe(topic_filter), 0x87)
            denied = "velkarin/server_agent/%s/printer_del/k1" % other.proxy_id
            self.assertEqual(agent.publish(denied), 0x87)
            self.assertEqual(agent.publish("velkarin/pc_proxy/%s/print/k1" % ident.proxy_id), 0x87)
            mine = "velkarin/server_agent/%s/print_result/k1" % ident.proxy_id
            self.assertEqual(agent.publish(mine, [("code", "0"), ("msg", "打印完成")]), 0)
            cloud.mini("reports", "--proxy", ident.proxy_id, "--report", "print_result", "--wait", "5")
            self.assertEqual(cloud.reports("--proxy", other.proxy_id), [])
        finally:
            agent.close()


class ServiceTest(CloudTestCase):
    def setUp(self):
        self.ident = cloud.identity()
        self.agent = cloud.connected(self.ident)
        self.prefix = "velkarin/pc_proxy/%s/" % self.ident.proxy_id
        self.reports = "velkarin/server_agent/%s/" % self.ident.proxy_id

    def tearDown(self):
        self.agent.close()
        cloud.mini("set-reply", "printer_add_result", "0")
        cloud.mini("set-reply", "printer_del_result", "0")

    def command(self, name):
        message = self.agent.wait_message(lambda m: m["topic"].startswith(self.prefix + name))
        self.assertIsNotNone(message, "no %s command arrived" % name)
        return message

    def test_login_info_is_answered_with_the_enterprise(self):
        self.assertEqual(self.agent.publish(self.reports + "login_info"), 0)
        message = self.command("login_info")
        self.assertEqual(message["topic"], self.prefix + "login_info")
        self.assertEqual([name for name, _ in message["props"]], ["ent_id", "ent_name", "branch_id", "branch_name"])
        self.assertEqual(dict(message["props"])["ent_name"], "鹭岑汽修演示店")

    def test_printer_requests_are_answered_with_the_codes_set(self):
        key = "0b3c5d7e-0000-4000-8000-00000000c0de"
        add = [("name", "前台打印机"), ("paper_type", "1"), ("type", "101")]
        cases = [
            ("printer_add", add, None, ("0", "")),
            ("printer_add", add, ("printer_add_result", "5", "名称重复"), ("5", "名称重复")),
            ("printer_del", [], None, ("0", "")),
            ("printer_del", [], ("printer_del_result", "100001"), ("100001", "")),
            ("printer_del", [], ("printer_del_result", "7", "busy"), ("7", "busy")),
        ]
        for report, props, reply, expected in cases:
            with self.subTest(report=report, reply=reply):
                if reply:
                    cloud.mini("set-reply", *reply)
                self.assertEqual(self.agent.publish(self.reports + report + "/" + key, props), 0)
                message = self.command(report + "_result")
                self.assertEqual(message["topic"], self.prefix + report + "_result/" + key)
                self.assertEqual(message["props"], [("code", expected[0]), ("msg", expected[1])])
                cloud.mini("set-reply", report + "_result", "0")

        recorded = cloud.reports("--proxy", self.ident.proxy_id, "--report", "printer_add")
        self.assertEqual(recorded[0], {"topic": self.reports + "printer_add/" + key, "report": "printer_add",
                                       "arg": key, "props": [list(p) for p in add]})

    def test_accepted_printers_are_remembered_until_deleted(self):
        key = "11111111-2222-4333-8444-555555555555"
        self.agent.publish(self.reports + "printer_add/" + key, [("name", "P1"), ("paper_type", "1"), ("type", "101")])
        self.command("printer_add_result")
        printers = json.loads(cloud.mini("printers").stdout)
        self.assertEqual(printers[self.ident.proxy_id][key]["name"], "P1")
        self.agent.publish(self.reports + "printer_del/" + key)
        self.command("printer_del_result")
        self.assertNotIn(self.ident.proxy_id, json.loads(cloud.mini("printers").stdout))

    def test_print_order_carries_its_fields_and_the_url_as_payload(self):
        key = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"
        url = "http://127.0.0.1:%s/order.pdf?x=1&y=2" % cloud.env["DOC_PORT"]
        cloud.mini("print", self.ident.proxy_id, key, url, "--title", "维修单 A-17", "--order-id", "9001")
        message = self.command("print")
        self.assertEqual(message["topic"], self.prefix + "print/" + key)
        self.assertEqual(message["props"], [("order_id", "9001"), ("content_type", "url/pdf"),
                                            ("title", "维修单 A-17")])
        self.assertEqual(message["payload"], url.encode())
        self.assertEqual(message["qos"], 1)

    def test_send_delivers_any_raw_command(self):
        cloud.mini("send", self.ident.proxy_id, "proxy_del", "--prop", "hash=" + "0" * 32, "nonce=n1",
                   "--prop", "nonce=n2", "--payload", "ignored")
        message = self.command("proxy_del")
        self.assertEqual(message["topic"], self.prefix + "proxy_del")
        self.assertEqual(message["props"], [("hash", "0" * 32), ("nonce", "n1"), ("nonce", "n2")])
        self.assertEqual(message["payload"], b"ignored")
        cloud.mini("send", self.ident.proxy_id, "printer_add_result", "--arg", "k9", "--prop", "code=3")
        self.assertEqual(self.command("printer_add_result")["topic"], self.prefix + "printer_add_result/k9")
        # A payload too long for a command line comes from a file, byte for byte.
        payload = bytes(range(256)) * 1024
        with tempfile.NamedTemporaryFile() as f:
            f.write(payload)
            f.flush()
            cloud.mini("send", self.ident.proxy_id, "print", "--arg", "k9", "--payload-file", f.name)
        self.assertEqual(self.command("print")["payload"], payload)


class BindingTest(CloudTestCase):
    def test_check_endpoint_answers_by_binding_and_hash(self):
        ident = cloud.identity()
        unknown = Identity(cloud.env["REGISTRATION_KEY"])
        pid = ident.proxy_id
        cases = [
            ("bound, right hash", dict(proxy_id=pid, code=ident.code), (200, pid)),
            ("other nonce and time", dict(proxy_id=pid, code=ident.code, nonce="41", timestamp="1"), (200, pid)),
            ("wrong hash", dict(proxy_id=pid, hash_="0" * 32), (403, "")),
            ("hash over another code", dict(proxy_id=pid, code=unknown.code), (403, "")),
            ("missing headers", dict(proxy_id=pid, headers={"ORVO_CLIENT_ID": pid}), (400, "")),
            ("never bound", dict(proxy_id=unknown.proxy_id, code=unknown.code), (401, unknown.proxy_id)),
        ]
        for name, kwargs, expected in cases:
            with self.subTest(name):
                self.assertEqual(cloud.check(**kwargs), expected)
        checks = [json.loads(line) for line in cloud.mini("checks", "--proxy", pid).stdout.splitlines()]
        self.assertEqual([c["status"] for c in checks], [200, 200, 403, 403, 400])

    def test_unbind_sends_a_genuine_proxy_del_and_removes_the_binding(self):
        ident = cloud.identity()
        agent = cloud.connected(ident)
        try:
            cloud.mini("unbind", ident.proxy_id)
            message = agent.wait_message(lambda m: m["topic"].endswith("/proxy_del"))
        finally:
            agent.close()
        self.assertIsNotNone(message)
        self.assertEqual(message["topic"], "velkarin/pc_proxy/%s/proxy_del" % ident.proxy_id)
        props = dict(message["props"])
        self.assertTrue(props["nonce"])
        self.assertEqual(props["hash"], md5hex(cloud.env["DELETION_KEY"], ident.code, props["nonce"]))
        self.assertEqual(cloud.check(ident.proxy_id, ident.code), (401, ident.proxy_id))
        self.assertEqual(cloud.agent(ident).connect().connack_reason, 135)

        # Binding the same code again restores it.
        cloud.mini("bind", ident.code)
        self.assertEqual(cloud.check(ident.proxy_id, ident.code), (200, ident.proxy_id))

    def test_forget_removes_the_binding_without_telling_the_agent(self):
        ident = cloud.identity()
        agent = cloud.connected(ident)
        try:
            cloud.mini("forget", ident.proxy_id)
            self.assertIsNone(agent.wait_message(lambda m: True, timeout=0.5))
        finally:
            agent.close()
        self.assertEqual(cloud.agent(ident).connect().connack_reason, 135)
        self.assertEqual(cloud.check(ident.proxy_id, ident.code), (401, ident.proxy_id))

    def test_unbind_and_forget_refuse_unknown_ids(self):
        for command in ("unbind", "forget"):
            with self.subTest(command):
                self.assertEqual(cloud.mini(command, "00000000-0000-4000-8000-000000000000",
                                            check=False).returncode, 1)


class BrokerRestartTest(CloudTestCase):
    def test_restarted_broker_keeps_its_port_bindings_and_service(self):
        ident = cloud.identity()
        agent = cloud.connected(ident)
        cloud.devcloud("restart-broker", "--kill")
        with self.assertRaises((ConnectionError, OSError)):
            agent.publish("velkarin/server_agent/%s/login_info" % ident.proxy_id)
        agent.close()

        agent = cloud.connected(ident)
        try:
            agent.publish("velkarin/server_agent/%s/login_info" % ident.proxy_id)
            self.assertIsNotNone(agent.wait_message(lambda m: m["topic"].endswith("/login_info")))
        finally:
            agent.close()

        cloud.devcloud("stop-broker")
        try:
            with self.assertRaises(ConnectionRefusedError):
                cloud.agent(ident).connect()
            self.assertEqual(cloud.devcloud("status", check=False).returncode, 3)
        finally:
            cloud.devcloud("start-broker")
        self.assertEqual(cloud.agent(ident).connect(keep_open=False).connack_reason, 0)


class AbsentAgentTest(CloudTestCase):
    def test_commands_wait_for_an_agent_away_and_a_killed_broker_keeps_them(self):
        ident = cloud.identity()
        prefix = "velkarin/pc_proxy/%s/" % ident.proxy_id
        agent = cloud.agent(ident)
        self.assertEqual(agent.connect(session_expiry=600).connack_reason, 0)
        self.assertEqual(agent.subscribe(prefix + "#"), 1)
        agent.close()

        cloud.mini("send", ident.proxy_id, "print", "--arg", "k1", "--payload", "while away")
        # Not another agent's commands, even for a session the broker keeps.
        cloud.mini("send", cloud.identity().proxy_id, "print", "--arg", "k1", "--payload", "other")
        cloud.devcloud("restart-broker", "--kill")
        cloud.mini("send", ident.proxy_id, "print", "--arg", "k2", "--payload", "after restart")

        agent = cloud.agent(ident)
        outcome = agent.connect(session_expiry=600)
        try:
            self.assertEqual(outcome.connack_reason, 0)
            self.assertTrue(outcome.session_present)
            payloads = []
            while True:
                message = agent.wait_message(lambda m: m["topic"].startswith(prefix), timeout=2)
                if message is None:
                    break
                payloads.append(message["payload"])
            self.assertEqual(payloads, [b"while away", b"after restart"])
        finally:
            agent.close()


class BrokerStoreTest(CloudTestCase):
    def test_a_report_sent_while_the_service_is_away_reaches_it_after_a_killed_broker(self):
        ident = cloud.identity()
        service = int(open(os.path.join(cloud.folder, "service.pid")).read())
        cloud.devcloud("stop-broker", "--kill")
        # The service cannot reconnect before the agent has reported.
        os.kill(service, signal.SIGSTOP)
        try:
            cloud.devcloud("start-broker", "--no-wait")
            agent = cloud.connected(ident)
            try:
                agent.publish("velkarin/server_agent/%s/print_result/k1" % ident.proxy_id,
                              [("code", "0"), ("msg", "while away")])
            finally:
                agent.close()
        finally:
            os.kill(service, signal.SIGCONT)
        out = cloud.mini("reports", "--proxy", ident.proxy_id, "--report", "print_result",
                         "--wait", "15").stdout
        self.assertIn("while away", out)


class SettingsTest(unittest.TestCase):
    def test_keys_and_iterations_come_from_the_environment(self):
        keys = {"REGISTRATION_KEY": "Zz0123456789abcd", "DELETION_KEY": "Yy0123456789abcd",
                "SCRAM_ITERATIONS": "1000"}
        other = Cloud(keys)
        try:
            for name, value in keys.items():
                self.assertEqual(other.env[name], value)
            ident = Identity("rK4v9PzQ2mLx7Tw1")
            self.assertEqual(other.mini("bind", ident.code, check=False).returncode, 1)
            ident = other.identity()
            outcome = other.agent(ident).connect(keep_open=False)
            self.assertEqual(get_attr_value(outcome.server_first, "i"), "1000")
            self.assertTrue(outcome.verifier_ok)
            self.assertEqual(other.check(ident.proxy_id, ident.code), (200, ident.proxy_id))
        finally:
            other.down()
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", other.port), timeout=1)


if __name__ == "__main__":
    unittest.main()
