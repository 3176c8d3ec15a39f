"""Self-tests of the LLM mock server: what each scenario puts on the wire, read
with raw sockets, and what the request log keeps.

    python3 -m unittest discover -s tests/mock -p 'test_*.py'
"""

from __future__ import annotations

import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import llm_mock  # noqa: E402

PORT = 0
PROC = None
LOG_DIR = None
LOG_FILE = None


def setUpModule():
    global PORT, PROC, LOG_DIR, LOG_FILE
    LOG_DIR = tempfile.TemporaryDirectory()
    LOG_FILE = os.path.join(LOG_DIR.name, "mock.jsonl")
    PROC = subprocess.Popen([sys.executable, str(HERE / "llm_mock.py"), "--port", "0",
                             "--log", LOG_FILE], stdout=subprocess.PIPE, text=True)
    first = PROC.stdout.readline().rstrip("\n")
    prefix = "listening http://127.0.0.1:"
    if not first.startswith(prefix):
        PROC.kill()
        raise RuntimeError(f"unexpected first line {first!r}")
    PORT = int(first[len(prefix):])


def tearDownModule():
    PROC.terminate()
    PROC.wait(timeout=10)
    PROC.stdout.close()
    LOG_DIR.cleanup()


# --- helpers --------------------------------------------------------------

def control(method, path, value=None):
    data = None if value is None else json.dumps(value).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{PORT}{path}", data=data, method=method)
    try:
        with urllib.request.urlopen(req, timeout=15) as resp:
            return resp.status, json.loads(resp.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


def use(route, scenario, **options):
    status, answer = control("POST", "/__mock/scenario",
                             {"route": route, "scenario": scenario, **options})
    assert status == 200, answer


def log(count=None):
    """The request log; with a count, once that many exchanges have ended."""
    query = "" if count is None else f"?wait=1&count={count}"
    return control("GET", f"/__mock/log{query}")[1]["requests"]


PATHS = {"openai": "/v1/responses", "openrouter": "/api/v1/chat/completions",
         "hosted": "/api/ai"}


class Raw:
    """A response as it arrived: head, body bytes, and its chunks when chunked."""

    def __init__(self, data: bytes, reads):
        self.data = data
        self.reads = reads  # [(monotonic ns, bytes)] per recv()
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.status = int(lines[0].split(" ")[1]) if data else None
        self.headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
        self.chunks = None
        self.terminated = False
        if self.header("Transfer-Encoding") == "chunked":
            self.chunks = []
            while rest:
                size_line, _, rest = rest.partition(b"\r\n")
                size = int(size_line, 16)
                if size == 0:
                    self.terminated = rest == b"\r\n"
                    break
                self.chunks.append(rest[:size])
                assert rest[size:size + 2] == b"\r\n", "chunk without its CRLF"
                rest = rest[size + 2:]
            self.body = b"".join(self.chunks)
        else:
            self.body = rest

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def text(self):
        return self.body.decode("utf-8")

    def data_lines(self):
        return [line[6:] for line in self.text().split("\n") if line.startswith("data: ")]


def request_bytes(method, path, body=b"", headers=()):
    head = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{PORT}"]
    head += [f"{k}: {v}" for k, v in headers]
    if body or method == "POST":
        head.append(f"Content-Length: {len(body)}")
    head.append("Connection: close")
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def exchange(method, path, body=b"", headers=(), timeout=10.0) -> Raw:
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as sock:
        sock.sendall(request_bytes(method, path, body, headers))
        reads = []
        while True:
            data = sock.recv(65536)
            if not data:
                break
            reads.append((time.monotonic_ns(), data))
    return Raw(b"".join(d for _, d in reads), reads)


def post(route, payload, headers=()) -> Raw:
    body = json.dumps(payload, ensure_ascii=False).encode()
    return exchange("POST", PATHS[route], body,
                    [("Authorization", "Bearer sk-test"), ("Content-Type", "application/json"),
                     *headers])


def stream_body(route, model="gpt-4.1"):
    if route == "openai":
        return {"model": model, "instructions": "Be brief.", "input": "Hi", "stream": True}
    return {"model": "openai/gpt-4o", "messages": [{"role": "user", "content": "Hi"}],
            "stream": True}


def openai_events(raw):
    """(event name, parsed data) pairs; asserts each data line has its event line."""
    events = []
    blocks = raw.text().split("\n\n")
    for block in blocks:
        if not block:
            continue
        lines = block.split("\n")
        assert len(lines) == 2 and lines[0].startswith("event: ") and \
            lines[1].startswith("data: "), block
        name, value = lines[0][7:], json.loads(lines[1][6:])
        assert value["type"] == name
        events.append((name, value))
    return events


class MockTest(unittest.TestCase):
    def setUp(self):
        control("POST", "/__mock/reset", {})


# --- request log ----------------------------------------------------------

class RequestLogTest(MockTest):
    def test_headers_in_order_and_raw_body_with_expect_continue(self):
        body = json.dumps({"model": "m", "input": "naïve ’quote’ ≈ 🙂", "stream": False},
                          ensure_ascii=False).encode()
        headers = [("Host", f"127.0.0.1:{PORT}"), ("Authorization", "Bearer sk-or-v1-abcdef"),
                   ("Content-Type", "application/json"), ("HTTP-Referer", "http://localhost"),
                   ("X-Title", "Brevano"), ("Expect", "100-continue"),
                   ("Content-Length", str(len(body)))]
        head = ("POST /api/v1/chat/completions HTTP/1.1\r\n"
                + "".join(f"{k}: {v}\r\n" for k, v in headers) + "\r\n").encode()
        with socket.create_connection(("127.0.0.1", PORT), timeout=5) as sock:
            sock.sendall(head)
            self.assertEqual(sock.recv(100), b"HTTP/1.1 100 Continue\r\n\r\n")
            sock.sendall(body)
            reply = sock.recv(65536)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"))

        (entry,) = log(1)
        self.assertEqual(entry["route"], "openrouter")
        self.assertEqual(entry["headers"], [list(h) for h in headers])
        self.assertEqual(base64.b64decode(entry["head_b64"]), head)
        self.assertEqual(base64.b64decode(entry["body_b64"]), body)
        self.assertEqual(entry["body_text"], body.decode())
        # The --log file holds the same record once the exchange is over.
        with open(LOG_FILE, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
        self.assertIn(entry, lines)

    def test_chunked_request_body_and_non_utf8_body(self):
        body = '{"stream":false,"input":"≈"}'.encode()
        chunked = b"5\r\n" + body[:5] + b"\r\n" + b"%x\r\n" % (len(body) - 5) + body[5:] + \
            b"\r\n0\r\n\r\n"
        head = (b"POST /v1/responses HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                b"Connection: close\r\n\r\n")
        with socket.create_connection(("127.0.0.1", PORT), timeout=5) as sock:
            sock.sendall(head + chunked)
            while sock.recv(65536):
                pass
        exchange("POST", "/api/ai", b"\xff\xfe")
        first, second = log(2)
        self.assertEqual(base64.b64decode(first["body_b64"]), body)
        self.assertEqual(first["scenario"], "ok")
        self.assertEqual(second["scenario"], "invalid_json")
        self.assertIsNone(second["body_text"])
        self.assertEqual(base64.b64decode(second["body_b64"]), b"\xff\xfe")


# --- OpenAI Responses -----------------------------------------------------

class OpenAIWireTest(MockTest):
    def test_stream_has_event_lines_no_done_and_usage_only_at_completion(self):
        raw = post("openai", stream_body("openai"))
        self.assertEqual(raw.status, 200)
        self.assertEqual(raw.header("Content-Type"), "text/event-stream; charset=utf-8")
        self.assertTrue(raw.terminated)
        self.assertNotIn("[DONE]", raw.text())
        events = openai_events(raw)
        deltas = [v["delta"] for n, v in events if n == "response.output_text.delta"]
        self.assertEqual("".join(deltas), llm_mock.DEFAULT_TEXT)
        with_usage = [n for n, v in events if (v.get("response") or {}).get("usage")]
        self.assertEqual(with_usage, ["response.completed"])
        self.assertEqual(events[-1][0], "response.completed")
        usage = events[-1][1]["response"]["usage"]
        self.assertEqual(usage["total_tokens"], usage["input_tokens"] + usage["output_tokens"])
        # One chunk per event, and the log has one write time per delta.
        self.assertEqual(len(raw.chunks), len(events))
        (entry,) = log(1)
        self.assertEqual(len(entry["token_ns"]), len(deltas))
        self.assertEqual(entry["token_ns"], sorted(entry["token_ns"]))

    def test_gpt5_output_starts_with_reasoning_item(self):
        for scenario, summaries in (("ok", 0), ("reasoning_first", 2)):
            with self.subTest(scenario=scenario):
                use("openai", scenario)
                events = openai_events(post("openai", stream_body("openai", "gpt-5-nano")))
                done = events[-1][1]["response"]
                self.assertEqual([i["type"] for i in done["output"]], ["reasoning", "message"])
                self.assertNotIn("content", done["output"][0])
                deltas = [v for n, v in events if n == "response.output_text.delta"]
                self.assertTrue(all(v["output_index"] == 1 for v in deltas))
                self.assertEqual(sum(n == "response.reasoning_summary_text.delta"
                                     for n, _ in events), summaries)

        raw = post("openai", {**stream_body("openai", "gpt-5"), "stream": False})
        self.assertEqual(raw.status, 200)
        self.assertGreater(raw.text().count("\n"), 20)  # pretty-printed
        whole = json.loads(raw.body)
        self.assertNotIn("output_text", whole)
        self.assertEqual(whole["output"][0]["type"], "reasoning")
        self.assertEqual(whole["output"][1]["content"][0]["text"], llm_mock.DEFAULT_TEXT)

    def test_quota_failure_inside_a_200_stream(self):
        for scenario, nested in (("quota_stream", True), ("quota_stream_flat", False)):
            with self.subTest(scenario=scenario):
                use("openai", scenario)
                raw = post("openai", stream_body("openai"))
                self.assertEqual(raw.status, 200)
                events = openai_events(raw)
                self.assertEqual([n for n, _ in events][-2:], ["error", "response.failed"])
                error = events[-2][1]
                message = error["error"]["message"] if nested else error["message"]
                self.assertIn("exceeded your current quota", message)
                self.assertEqual("error" in error, nested)
                self.assertEqual(events[-1][1]["response"]["error"]["message"], message)
        # Without streaming the same failure is a plain 429.
        self.assertEqual(post("openai", {"model": "gpt-4.1", "stream": False}).status, 429)


# --- chat completions (OpenRouter, hosted proxy) ---------------------------

class ChatWireTest(MockTest):
    def test_openrouter_stream_shape(self):
        for route in ("openrouter", "hosted"):
            with self.subTest(route=route):
                raw = post(route, stream_body(route))
                text = raw.text()
                self.assertTrue(text.startswith(": OPENROUTER PROCESSING\n\n"))
                self.assertIn("\n\n\n", text)  # a stray blank line
                self.assertGreaterEqual(text.count(": OPENROUTER PROCESSING"), 3)
                data = raw.data_lines()
                self.assertEqual(data[-1], "[DONE]")
                chunks = [json.loads(d) for d in data[:-1]]
                self.assertEqual(chunks[0]["choices"][0]["delta"]["content"], "")
                usage_chunk = chunks[-1]
                self.assertEqual(len(usage_chunk["choices"]), 1)
                self.assertIn("cost", usage_chunk["usage"])
                last_content = chunks[-2]["choices"][0]
                self.assertEqual(last_content["finish_reason"], "stop")
                self.assertNotEqual(last_content["delta"]["content"], "")
                joined = "".join(c["choices"][0]["delta"]["content"] for c in chunks)
                self.assertEqual(joined, llm_mock.DEFAULT_TEXT)
                self.assertTrue(raw.terminated)

    def test_usage_only_final_chunk_has_no_choices(self):
        use("openrouter", "usage_only_final")
        data = post("openrouter", stream_body("openrouter")).data_lines()
        final = json.loads(data[-2])
        self.assertEqual(final["choices"], [])
        self.assertEqual(final["usage"]["total_tokens"],
                         final["usage"]["prompt_tokens"] + final["usage"]["completion_tokens"])

    def test_midstream_error_ends_without_done(self):
        use("openrouter", "midstream_error", after_tokens=2)
        raw = post("openrouter", stream_body("openrouter"))
        self.assertEqual(raw.status, 200)
        self.assertTrue(raw.terminated)  # a clean end of body, but no [DONE]
        data = raw.data_lines()
        self.assertNotIn("[DONE]", data)
        last = json.loads(data[-1])
        self.assertEqual(last["error"]["code"], 502)
        self.assertEqual(last["choices"][0]["finish_reason"], "error")
        self.assertEqual(len(log(1)[0]["token_ns"]), 2)

    def test_whole_answer_after_keepalive_lines(self):
        use("openrouter", "keepalive_lines")
        raw = post("openrouter", {**stream_body("openrouter"), "stream": False})
        self.assertTrue(raw.body.startswith(b"\n\n\n{"))
        answer = json.loads(raw.body)
        self.assertEqual(answer["choices"][0]["message"]["content"], llm_mock.DEFAULT_TEXT)
        self.assertIsInstance(answer["usage"]["cost"], float)


# --- line shapes common to every route --------------------------------------

class LineShapeTest(MockTest):
    def test_line_shapes(self):
        for route in ("openai", "openrouter", "hosted"):
            with self.subTest(route=route, scenario="crlf"):
                use(route, "crlf")
                body = post(route, stream_body(route)).body
                self.assertEqual(body.count(b"\n"), body.count(b"\r\n"))
                self.assertIn(b"\r\n\r\n", body)

            with self.subTest(route=route, scenario="no_final_newline"):
                use(route, "no_final_newline")
                body = post(route, stream_body(route)).body
                self.assertFalse(body.endswith(b"\n"))
                last_line = body.rsplit(b"\n", 1)[1]
                self.assertTrue(last_line.startswith(b"data: "))

            with self.subTest(route=route, scenario="split_utf8"):
                use(route, "split_utf8")
                raw = post(route, stream_body(route))
                broken = 0
                for chunk in raw.chunks:
                    try:
                        chunk.decode("utf-8")
                    except UnicodeDecodeError:
                        broken += 1
                self.assertGreaterEqual(broken, 3)  # ’, ≈ and 🙂 each cut in two
                raw.body.decode("utf-8")
                entry = log(3)[-1]
                self.assertEqual(len(entry["token_ns"]), len(llm_mock.DEFAULT_TEXT.split()))
                control("POST", "/__mock/reset", {})

    def test_framings(self):
        for framing in ("chunked", "length", "close"):
            with self.subTest(framing=framing):
                use("openrouter", "ok", framing=framing)
                raw = post("openrouter", stream_body("openrouter"))
                self.assertEqual(raw.header("Transfer-Encoding") == "chunked",
                                 framing == "chunked")
                self.assertEqual(raw.header("Content-Length") is not None, framing == "length")
                if framing == "length":
                    self.assertEqual(int(raw.header("Content-Length")), len(raw.body))
                self.assertTrue(raw.body.endswith(b"data: [DONE]\n\n"))


# --- HTTP errors ----------------------------------------------------------------

class ErrorTest(MockTest):
    def test_error_answers(self):
        def openai_pretty(body):
            text = body.decode()
            self.assertTrue(text.startswith('{\n    "error": {\n        "message": '))
            return json.loads(text)["error"]["message"]

        def openrouter(body):
            error = json.loads(body)["error"]
            self.assertIsInstance(error["code"], int)
            return error["message"]

        def raw_json(body):
            raw = json.loads(body)["error"]["metadata"]["raw"]
            return json.loads(raw)["error"]["message"]

        def hosted(body):
            return json.loads(body)["code"]

        cases = [
            ("openai", "unauthorized", 401, "Unauthorized", openai_pretty, "Incorrect API key"),
            ("openrouter", "unauthorized", 401, "Unauthorized", openrouter, "User not found."),
            ("hosted", "unauthorized", 401, "Unauthorized", hosted, "UNAUTHORIZED"),
            ("openai", "forbidden", 403, "Forbidden", openai_pretty, "territory not supported"),
            ("openrouter", "forbidden", 403, "Forbidden", openrouter, "flagged"),
            ("openai", "rate_limited", 429, "Too Many Requests", openai_pretty, "Rate limit"),
            ("openrouter", "rate_limited", 429, "Too Many Requests", openrouter, "Provider"),
            ("openai", "quota_exceeded", 429, "Too Many Requests", openai_pretty, "quota"),
            ("openai", "stream_unverified", 400, "Bad Request", openai_pretty, "to stream"),
            ("openrouter", "raw_error", 400, "Bad Request", raw_json, "max_tokens is too large"),
            ("hosted", "hosted_error", 429, "Too Many Requests", hosted, "DAILY_LIMIT_REACHED"),
        ]
        for route, scenario, status, reason, read, expected in cases:
            with self.subTest(route=route, scenario=scenario):
                use(route, scenario)
                raw = post(route, stream_body(route))
                self.assertEqual(raw.status_line, f"HTTP/1.1 {status} {reason}")
                self.assertTrue(raw.header("Content-Type").startswith("application/json"))
                self.assertEqual(int(raw.header("Content-Length")), len(raw.body))
                self.assertIn(expected, read(raw.body))

    def test_odd_statuses_and_bodies(self):
        use("openai", "unknown_status")
        raw = post("openai", stream_body("openai"))
        self.assertEqual(raw.status_line, "HTTP/1.1 520 ")
        self.assertEqual(raw.body, b"error code: 520")

        use("openrouter", "html_502")
        raw = post("openrouter", stream_body("openrouter"))
        self.assertEqual((raw.status, raw.header("Content-Type")), (502, "text/html"))
        self.assertTrue(raw.body.startswith(b"<html>"))

        use("openai", "unknown_status", status=418)
        self.assertEqual(post("openai", stream_body("openai")).status, 418)

    def test_hosted_error_shapes(self):
        cases = [
            ("code", {"status": 402, "code": "NO_CREDITS"}, b'{"code":"NO_CREDITS"'),
            ("null_code", {}, b'{"code":null'),
            ("no_code", {}, b'{"error":'),
            ("number_code", {"status": 503}, b'{"code":503'),
            ("not_object", {}, b'["DAILY_LIMIT_REACHED"]'),
            ("text", {"status": 500}, b"Internal Server Error"),
        ]
        for shape, options, start in cases:
            with self.subTest(shape=shape):
                use("hosted", "hosted_error", shape=shape, **options)
                raw = post("hosted", stream_body("hosted"))
                self.assertEqual(raw.status, options.get("status", 429))
                self.assertTrue(raw.body.startswith(start), raw.body)

    def test_unparsable_request_body_is_refused_without_using_the_queue(self):
        control("POST", "/__mock/scenario", {"route": "openai", "queue": [{"scenario": "crlf"}]})
        raw = exchange("POST", "/v1/responses", b"{not json")
        self.assertEqual(raw.status, 400)
        self.assertIn("could not parse the JSON body", raw.text())
        self.assertEqual(log(1)[0]["scenario"], "invalid_json")
        self.assertEqual(post("openai", stream_body("openai")).text().count("\r\n") > 0, True)


# --- transport failures and timing -----------------------------------------------

class TransportTest(MockTest):
    def test_reset_mid_body(self):
        use("openrouter", "reset_mid_body", after_tokens=3)
        received = b""
        with socket.create_connection(("127.0.0.1", PORT), timeout=5) as sock:
            sock.sendall(request_bytes("POST", PATHS["openrouter"],
                                       json.dumps(stream_body("openrouter")).encode()))
            with self.assertRaises(ConnectionResetError):
                while True:
                    data = sock.recv(65536)
                    if not data:
                        break
                    received += data
        self.assertIn(b"Transfer-Encoding: chunked", received)
        self.assertEqual(received.count(b'"content":"'), 4)  # empty leading chunk + 3 tokens
        self.assertNotIn(b"0\r\n\r\n", received[-5:])
        self.assertEqual(log(1)[0]["outcome"], "reset")

    def test_stalls_hold_until_the_client_leaves(self):
        for scenario, expect_head in (("stall_before_headers", False),
                                      ("stall_after_headers", True)):
            with self.subTest(scenario=scenario):
                control("POST", "/__mock/reset", {})
                use("openai", scenario)
                with socket.create_connection(("127.0.0.1", PORT), timeout=0.5) as sock:
                    sock.sendall(request_bytes("POST", PATHS["openai"],
                                               json.dumps(stream_body("openai")).encode()))
                    received = b""
                    try:
                        while True:
                            data = sock.recv(65536)
                            if not data:
                                break
                            received += data
                    except socket.timeout:
                        pass
                    self.assertEqual(received.startswith(b"HTTP/1.1 200 OK\r\n"), expect_head)
                    self.assertEqual(received.endswith(b"\r\n\r\n"), expect_head)
                    self.assertEqual(log()[0]["done"], False)
                started = time.monotonic()
                (entry,) = log(1)
                self.assertEqual(entry["outcome"], "client_closed")
                self.assertLess(time.monotonic() - started, 2)

    def test_stall_gives_up_after_stall_ms(self):
        use("hosted", "stall_before_headers", stall_ms=100)
        raw = exchange("POST", "/api/ai", b'{"stream":true}')
        self.assertEqual(raw.data, b"")
        self.assertEqual(log(1)[0]["outcome"], "stall_timeout")

    def test_slow_drip_writes_each_token_on_its_own(self):
        use("openai", "slow_drip", pieces=["a", "b", "c", "d"], delay_ms=80)
        raw = post("openai", stream_body("openai"))
        (entry,) = log(1)
        gaps = [b - a for a, b in zip(entry["token_ns"], entry["token_ns"][1:])]
        self.assertEqual(len(gaps), 3)
        self.assertTrue(all(g >= 75_000_000 for g in gaps), gaps)
        # The client got the deltas as they were written, not all at the end.
        delta_reads = [t for t, d in raw.reads if b"output_text.delta" in d]
        self.assertGreaterEqual(len(delta_reads), 2)
        self.assertGreaterEqual(delta_reads[-1] - delta_reads[0], 150_000_000)

    def test_many_tokens_without_delay(self):
        use("openrouter", "ok", tokens=10_000)
        started = time.monotonic()
        raw = post("openrouter", stream_body("openrouter"))
        self.assertLess(time.monotonic() - started, 10)
        chunks = [json.loads(d) for d in raw.data_lines()[:-1]]
        deltas = [c["choices"][0]["delta"]["content"] for c in chunks if c["choices"]]
        self.assertEqual("".join(deltas), "".join(f"w{i} " for i in range(10_000)))
        self.assertEqual(len(log(1)[0]["token_ns"]), 10_000)

    def test_closed_port_refuses(self):
        status, answer = control("GET", "/__mock/closed_port")
        self.assertEqual(status, 200)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", answer["port"]), timeout=2)


# --- control API ----------------------------------------------------------------

class ControlTest(MockTest):
    def test_queue_then_standing_then_reset(self):
        use("openai", "crlf")
        control("POST", "/__mock/scenario", {"route": "openai", "queue": [
            {"scenario": "unauthorized"}, {"scenario": "ok", "pieces": ["x"]}]})
        statuses = [post("openai", stream_body("openai")) for _ in range(3)]
        self.assertEqual([r.status for r in statuses], [401, 200, 200])
        self.assertNotIn(b"\r\n", statuses[1].body)
        self.assertIn(b"\r\n", statuses[2].body)
        self.assertEqual([e["scenario"] for e in log(3)], ["unauthorized", "ok", "crlf"])
        # Other routes were not touched.
        self.assertEqual(post("openrouter", stream_body("openrouter")).status, 200)

        control("POST", "/__mock/reset", {})
        self.assertEqual(log(0), [])
        self.assertNotIn(b"\r\n", post("openai", stream_body("openai")).body)

    def test_all_llm_routes_at_once(self):
        control("POST", "/__mock/scenario", {"route": "*", "scenario": "unauthorized"})
        self.assertEqual([post(r, stream_body(r)).status for r in PATHS], [401, 401, 401])

    def test_in_process_server(self):
        with llm_mock.MockServer() as mock:
            mock.set_scenario("openai", "unauthorized")
            mock.queue("openrouter", {"scenario": "ok", "pieces": ["só"]})
            req = urllib.request.Request(mock.url + "/v1/responses", data=b"{}", method="POST")
            with self.assertRaises(urllib.error.HTTPError) as failed:
                urllib.request.urlopen(req, timeout=5)
            self.assertEqual(failed.exception.code, 401)
            req = urllib.request.Request(mock.url + "/api/v1/chat/completions", data=b"{}")
            with urllib.request.urlopen(req, timeout=5) as resp:
                answer = json.loads(resp.read())
            self.assertEqual(answer["choices"][0]["message"]["content"], "só")
            self.assertEqual([e["scenario"] for e in mock.log(count=2)], ["unauthorized", "ok"])
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", mock.closed_port), timeout=2)

    def test_bad_control_requests(self):
        cases = [
            {"route": "openai", "scenario": "no_such"},
            {"route": "nowhere", "scenario": "ok"},
            {"route": "openai", "scenario": "midstream_error"},
            {"route": "openai", "scenario": "ok", "delay": 5},
            {"route": "openai", "scenario": "ok", "framing": "gzip"},
            {"route": "hosted", "scenario": "hosted_error", "shape": "odd"},
            {"route": "openai", "queue": [{"scenario": "ok"}, {"scenario": "no_such"}]},
        ]
        for choice in cases:
            with self.subTest(choice=choice):
                status, answer = control("POST", "/__mock/scenario", choice)
                self.assertEqual(status, 400)
                self.assertIn("error", answer)
        # A refused queue adds nothing.
        self.assertEqual(post("openai", stream_body("openai")).status, 200)

    def test_unknown_paths_and_methods_are_logged(self):
        self.assertEqual(exchange("POST", "/v1/chat/completions", b"{}").status, 404)
        self.assertEqual(exchange("GET", "/v1/responses").status, 405)
        self.assertEqual([e["path"] for e in log(2)], ["/v1/chat/completions", "/v1/responses"])


# --- model lists --------------------------------------------------------------

class ModelListTest(MockTest):
    def test_models_and_endpoints(self):
        raw = exchange("GET", "/api/v1/models")
        self.assertEqual(raw.status, 200)
        self.assertEqual(raw.header("Access-Control-Allow-Origin"), "*")
        models = json.loads(raw.body)["data"]
        text_only = [m["id"] for m in models
                     if "text" in m["architecture"]["input_modalities"]
                     and "text" in m["architecture"]["output_modalities"]]
        self.assertLess(len(text_only), len(models))
        self.assertIn("meta-llama/llama-3.3-70b-instruct", text_only)

        raw = exchange("GET", "/api/v1/models/meta-llama/llama-3.3-70b-instruct/endpoints")
        endpoints = json.loads(raw.body)["data"]["endpoints"]
        self.assertGreater(len(endpoints), 2)
        self.assertTrue(any("quantization" not in e for e in endpoints))
        self.assertTrue(any("context_length" not in e for e in endpoints))
        self.assertTrue(all({"provider_name", "tag"} <= set(e) for e in endpoints))

        raw = exchange("GET", "/api/v1/models/nobody/nothing/endpoints")
        self.assertEqual(raw.status, 404)
        self.assertEqual(json.loads(raw.body)["error"]["code"], 404)
        self.assertEqual([e["route"] for e in log(3)], ["models", "endpoints", "endpoints"])

    def test_list_failures(self):
        use("models", "html_502")
        self.assertEqual(exchange("GET", "/api/v1/models").status, 502)
        use("endpoints", "raw", status=200, body='{"data":{}}')
        self.assertEqual(exchange("GET", "/api/v1/models/a/b/endpoints").body, b'{"data":{}}')


if __name__ == "__main__":
    unittest.main()
