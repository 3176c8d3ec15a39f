#!/usr/bin/env python3
"""Loopback stand-in for the three language-model services and the OpenRouter
model lists, speaking their wire formats byte for byte as far as a client can
tell: the OpenAI Responses API (/v1/responses), OpenRouter chat completions
(/api/v1/chat/completions), the hosted proxy (/api/ai), and GET /api/v1/models
and /api/v1/models/<author>/<slug>/endpoints.

    python3 tests/mock/llm_mock.py [--port 0] [--log FILE]

The first stdout line is "listening http://127.0.0.1:<port>". Tests choose
what each route answers through the control endpoints under /__mock/ (see
README.md beside this file); the real client's requests stay untouched.

Responses are written on the raw socket: every piece of a stream is one
send() with TCP_NODELAY, so each token leaves as its own TCP segment (and, in
chunked framing, as its own chunk). The times of those writes are recorded
with CLOCK_MONOTONIC, the same clock as std::chrono::steady_clock, so a
client in another process can compare them with its own.

Standard library only.
"""

from __future__ import annotations

import argparse
import base64
import collections
import email.utils
import hashlib
import http
import json
import re
import select
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

HOST = "127.0.0.1"

LLM_ROUTES = ("openai", "openrouter", "hosted")
LIST_ROUTES = ("models", "endpoints")
ALL_ROUTES = LLM_ROUTES + LIST_ROUTES
CHAT_ROUTES = ("openrouter", "hosted")

DEFAULT_TEXT = "Here’s the result: 2 + 2 ≈ 4 🙂\nSecond line — done."
DEFAULT_STALL_MS = 60_000
MAX_HEAD = 64 * 1024
MAX_BODY = 16 * 1024 * 1024


def dumps(value) -> str:
    """Compact JSON with raw UTF-8, as both services write stream payloads."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def pretty(value, indent: int) -> str:
    return json.dumps(value, ensure_ascii=False, indent=indent)


def reason_phrase(status: int) -> str:
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return ""  # an empty reason is legal; clients must not echo ours


def short_id(seed: str, length: int) -> str:
    return hashlib.sha256(seed.encode()).hexdigest()[:length]


# ---------------------------------------------------------------------------
# Scenarios: name -> routes it applies to, option defaults, answer builder
# ---------------------------------------------------------------------------

# Options shared by every successful answer (stream or whole JSON).
ANSWER_OPTIONS = {
    "text": DEFAULT_TEXT,      # answer text, split into word pieces
    "pieces": None,            # explicit list of deltas (wins over text)
    "tokens": None,            # N generated pieces from "token" (wins over text)
    "token": "w{i} ",          # template of a generated piece; {i} = index
    "delay_ms": 0,             # pause before each token write
    "line_end": "lf",          # "lf" or "crlf" for every SSE line
    "framing": None,           # "chunked", "length" or "close"; None = route default
    "usage": True,             # true = derived counts, {"input":n,"output":m}, or false = none
    "model": None,             # model echoed in the answer (default: the request's)
    "reasoning": None,         # openai: reasoning item first (None = when model starts with gpt-5)
    "summary": False,          # openai: reasoning-summary events before the answer
    "completed_text": None,    # openai: text inside response.completed instead of the deltas
    "usage_chunk": "one_choice",  # chat: "one_choice" (OpenRouter), "empty_choices", or "none"
    "keepalive_lines": 0,      # chat, whole JSON: blank lines written before the body
    "keepalive_ms": 20,        # pause after the keep-alive lines
    "split_utf8": False,       # split each write at its first multi-byte character
    "split_pause_ms": 30,      # pause between the two halves of a split write
    "no_final_newline": False,  # drop the line ends after the last line of the body
}

ERROR_OPTIONS = {"status": None, "body": None, "content_type": None}


class Scenario:
    def __init__(self, routes, build, options, presets=None):
        self.routes = routes
        self.build = build
        self.options = options        # allowed options and their defaults
        self.presets = presets or {}  # defaults this scenario changes


SCENARIOS: dict[str, Scenario] = {}


def scenario(name, routes, options, presets=None):
    def register(build):
        SCENARIOS[name] = Scenario(routes, build, options, presets)
        return build
    return register


class Reply:
    """What to put on the wire: a head, timed pieces, and how to end."""

    def __init__(self, status=200, headers=(), framing="length"):
        self.status = status
        self.headers = list(headers)
        self.framing = framing
        self.pieces: list[Piece] = []
        self.end = "finish"        # "finish", "reset", "stall"
        self.stall_before_head = False
        self.stall_ms = DEFAULT_STALL_MS
        self.declared_length = None  # Content-Length when not the sum of pieces

    def add(self, data, token=False, delay_ms=0.0):
        if isinstance(data, str):
            data = data.encode()
        self.pieces.append(Piece(data, token, delay_ms))


class Piece:
    __slots__ = ("data", "token", "delay_ms")

    def __init__(self, data: bytes, token: bool, delay_ms: float):
        self.data = data
        self.token = token
        self.delay_ms = delay_ms


class Call:
    """One request as the answer builders see it."""

    def __init__(self, route, request, payload, opts, entry_id, match=None):
        self.route = route
        self.request = request
        self.payload = payload if isinstance(payload, dict) else {}
        self.opts = opts
        self.entry_id = entry_id
        self.match = match
        self.stream = self.payload.get("stream") is True
        self.eol = "\r\n" if opts.get("line_end") == "crlf" else "\n"

    def pieces(self) -> list[str]:
        o = self.opts
        if o.get("pieces") is not None:
            return [str(p) for p in o["pieces"]]
        if o.get("tokens") is not None:
            template = o.get("token", "w{i} ")
            return [template.replace("{i}", str(i)) for i in range(int(o["tokens"]))]
        return [p for p in re.findall(r"\S*\s*", o.get("text", DEFAULT_TEXT)) if p]

    def usage_counts(self, pieces):
        usage = self.opts.get("usage", True)
        if usage is False or usage is None:
            return None
        if isinstance(usage, dict):
            return int(usage.get("input", 0)), int(usage.get("output", 0))
        size = len(dumps(self.payload).encode())
        return max(1, size // 4), len(pieces)


# --- OpenAI Responses API ---------------------------------------------------

OPENAI_STREAM_HEADERS = [
    ("Content-Type", "text/event-stream; charset=utf-8"),
    ("Connection", "keep-alive"),
    ("openai-version", "2020-10-01"),
    ("openai-processing-ms", "143"),
    ("Cache-Control", "no-cache"),
]
OPENAI_JSON_HEADERS = [
    ("Content-Type", "application/json"),
    ("Connection", "keep-alive"),
    ("openai-version", "2020-10-01"),
    ("openai-processing-ms", "611"),
]


def openai_model(call):
    return call.opts.get("model") or call.payload.get("model") or "gpt-4.1"


def openai_reasoning(call):
    flag = call.opts.get("reasoning")
    if flag is None:
        return str(call.payload.get("model", "")).startswith("gpt-5")
    return bool(flag)


def openai_response(call, ids, status, output, usage, error=None):
    p = call.payload
    reasoning = p.get("reasoning") if isinstance(p.get("reasoning"), dict) else {}
    text = p.get("text") if isinstance(p.get("text"), dict) else {}
    return {
        "id": ids["resp"],
        "object": "response",
        "created_at": ids["created"],
        "status": status,
        "background": False,
        "error": error,
        "incomplete_details": None,
        "instructions": p.get("instructions"),
        "max_output_tokens": p.get("max_output_tokens"),
        "max_tool_calls": None,
        "model": openai_model(call),
        "output": output,
        "parallel_tool_calls": True,
        "previous_response_id": None,
        "prompt_cache_key": None,
        "reasoning": {"effort": reasoning.get("effort"), "summary": None},
        "safety_identifier": None,
        "service_tier": "default",
        "store": True,
        "temperature": p.get("temperature", 1.0),
        "text": {"format": {"type": "text"}, "verbosity": text.get("verbosity", "medium")},
        "tool_choice": "auto",
        "tools": [],
        "top_logprobs": 0,
        "top_p": p.get("top_p", 1.0),
        "truncation": "disabled",
        "usage": usage,
        "user": None,
        "metadata": {},
    }


def openai_usage(counts):
    if counts is None:
        return None
    inp, out = counts
    return {
        "input_tokens": inp,
        "input_tokens_details": {"cached_tokens": 0},
        "output_tokens": out,
        "output_tokens_details": {"reasoning_tokens": 0},
        "total_tokens": inp + out,
    }


def openai_ids(call):
    seed = f"{call.entry_id}"
    return {
        "resp": "resp_" + short_id("r" + seed, 48),
        "msg": "msg_" + short_id("m" + seed, 48),
        "rs": "rs_" + short_id("s" + seed, 48),
        "created": int(time.time()),
    }


SUMMARY_PARTS = ["**Answering directly**\n\n", "The user wants only the result."]


def openai_items(call, ids, text):
    items = []
    if openai_reasoning(call):
        summary = []
        if call.opts.get("summary"):
            summary = [{"type": "summary_text", "text": "".join(SUMMARY_PARTS)}]
        items.append({"id": ids["rs"], "type": "reasoning", "summary": summary})
    items.append({
        "id": ids["msg"],
        "type": "message",
        "status": "completed",
        "content": [{"type": "output_text", "annotations": [], "logprobs": [], "text": text}],
        "role": "assistant",
    })
    return items


def openai_whole(call, reply):
    ids = openai_ids(call)
    pieces = call.pieces()
    text = "".join(pieces)
    body = openai_response(call, ids, "completed", openai_items(call, ids, text),
                           openai_usage(call.usage_counts(pieces)))
    # The service pretty-prints whole bodies; there is no "output_text" member.
    reply.add(pretty(body, 2))


def openai_stream(call, reply, after_tokens=None):
    """Events of a Responses stream; stops after `after_tokens` deltas when given."""
    eol = call.eol
    ids = openai_ids(call)
    seq = iter(range(1_000_000_000))
    delay = float(call.opts.get("delay_ms") or 0)

    def event(kind, fields, token=False, delay_ms=0.0):
        value = {"type": kind, "sequence_number": next(seq)}
        value.update(fields)
        reply.add(f"event: {kind}{eol}data: {dumps(value)}{eol}{eol}", token, delay_ms)

    pieces = call.pieces()
    started = openai_response(call, ids, "in_progress", [], None)
    event("response.created", {"response": started})
    event("response.in_progress", {"response": started})
    index = 0
    if openai_reasoning(call):
        rs = {"id": ids["rs"], "type": "reasoning", "summary": []}
        event("response.output_item.added", {"output_index": 0, "item": rs})
        if call.opts.get("summary"):
            loc = {"item_id": ids["rs"], "output_index": 0, "summary_index": 0}
            event("response.reasoning_summary_part.added",
                  {**loc, "part": {"type": "summary_text", "text": ""}})
            for part in SUMMARY_PARTS:
                event("response.reasoning_summary_text.delta",
                      {**loc, "delta": part, "obfuscation": "Qx7"})
            whole = "".join(SUMMARY_PARTS)
            event("response.reasoning_summary_text.done", {**loc, "text": whole})
            event("response.reasoning_summary_part.done",
                  {**loc, "part": {"type": "summary_text", "text": whole}})
            rs = {**rs, "summary": [{"type": "summary_text", "text": whole}]}
        event("response.output_item.done", {"output_index": 0, "item": rs})
        index = 1
    event("response.output_item.added", {"output_index": index, "item": {
        "id": ids["msg"], "type": "message", "status": "in_progress",
        "content": [], "role": "assistant"}})
    loc = {"item_id": ids["msg"], "output_index": index, "content_index": 0}
    event("response.content_part.added",
          {**loc, "part": {"type": "output_text", "annotations": [], "logprobs": [], "text": ""}})
    for i, piece in enumerate(pieces):
        if after_tokens is not None and i >= after_tokens:
            return
        event("response.output_text.delta",
              {**loc, "delta": piece, "logprobs": [], "obfuscation": "abcdefgh"[: 1 + i % 8]},
              token=True, delay_ms=delay)
    if after_tokens is not None:
        return
    text = "".join(pieces)
    event("response.output_text.done", {**loc, "text": text, "logprobs": []})
    part = {"type": "output_text", "annotations": [], "logprobs": [], "text": text}
    event("response.content_part.done", {**loc, "part": part})
    items = openai_items(call, ids, text)
    event("response.output_item.done", {"output_index": index, "item": items[-1]})
    final = call.opts.get("completed_text")
    if final is not None:
        items = openai_items(call, ids, final)
    done = openai_response(call, ids, "completed", items, openai_usage(call.usage_counts(pieces)))
    # Usage travels only here; the body then just ends (no [DONE]).
    event("response.completed", {"response": done})


# --- chat completions: OpenRouter and the hosted proxy ----------------------

CHAT_STREAM_HEADERS = [
    ("Content-Type", "text/event-stream"),
    ("Cache-Control", "no-cache"),
    ("Connection", "keep-alive"),
    ("Access-Control-Allow-Origin", "*"),
    ("Vary", "Accept-Encoding"),
]
CHAT_JSON_HEADERS = [
    ("Content-Type", "application/json"),
    ("Connection", "keep-alive"),
    ("Access-Control-Allow-Origin", "*"),
    ("Vary", "Accept-Encoding"),
]
PROCESSING = ": OPENROUTER PROCESSING"


def chat_meta(call):
    model = call.opts.get("model") or call.payload.get("model") or "openai/gpt-4.1-mini"
    created = int(time.time())
    return {
        "id": f"gen-{created}-{short_id('g' + str(call.entry_id), 20)}",
        "provider": "OpenAI",
        "model": model,
        "created": created,
    }


def chat_usage(counts):
    inp, out = counts
    prompt_cost = round(inp * 4e-7, 10)
    completion_cost = round(out * 1.6e-6, 10)
    return {
        "prompt_tokens": inp,
        "completion_tokens": out,
        "total_tokens": inp + out,
        "cost": round(prompt_cost + completion_cost, 10),
        "is_byok": False,
        "prompt_tokens_details": {"cached_tokens": 0, "audio_tokens": 0},
        "cost_details": {
            "upstream_inference_cost": None,
            "upstream_inference_prompt_cost": prompt_cost,
            "upstream_inference_completions_cost": completion_cost,
        },
        "completion_tokens_details": {"reasoning_tokens": 0, "image_tokens": 0},
    }


def chat_chunk(meta, content, finish=None, usage=None, choices=True):
    value = {
        "id": meta["id"],
        "provider": meta["provider"],
        "model": meta["model"],
        "object": "chat.completion.chunk",
        "created": meta["created"],
        "choices": [{
            "index": 0,
            "delta": {"role": "assistant", "content": content},
            "finish_reason": finish,
            "native_finish_reason": finish,
            "logprobs": None,
        }] if choices else [],
    }
    if usage is not None:
        value["usage"] = usage
    return value


def chat_stream(call, reply, after_tokens=None):
    """OpenRouter stream; stops after `after_tokens` deltas when given."""
    eol = call.eol
    meta = chat_meta(call)
    delay = float(call.opts.get("delay_ms") or 0)
    pieces = call.pieces()

    def data(value, token=False, delay_ms=0.0):
        text = value if isinstance(value, str) else dumps(value)
        reply.add(f"data: {text}{eol}{eol}", token, delay_ms)

    # Comments arrive while the upstream model warms up, then empty leading chunks.
    reply.add(f"{PROCESSING}{eol}{eol}")
    reply.add(f"{PROCESSING}{eol}{eol}")
    data(chat_chunk(meta, ""))
    for i, piece in enumerate(pieces):
        if after_tokens is not None and i >= after_tokens:
            return
        if i == 2:
            # A comment between chunks and a stray blank line, as seen in real traffic.
            reply.add(f"{PROCESSING}{eol}{eol}{eol}")
        last = i == len(pieces) - 1 and after_tokens is None
        # The finish reason rides on the last chunk that still carries content.
        data(chat_chunk(meta, piece, "stop" if last else None), token=True, delay_ms=delay)
    if after_tokens is not None:
        return
    counts = call.usage_counts(pieces)
    shape = call.opts.get("usage_chunk", "one_choice")
    if counts is not None and shape != "none":
        data(chat_chunk(meta, "", usage=chat_usage(counts), choices=shape == "one_choice"))
    data("[DONE]")


def chat_whole(call, reply):
    meta = chat_meta(call)
    pieces = call.pieces()
    body = {
        "id": meta["id"],
        "provider": meta["provider"],
        "model": meta["model"],
        "object": "chat.completion",
        "created": meta["created"],
        "choices": [{
            "logprobs": None,
            "finish_reason": "stop",
            "native_finish_reason": "stop",
            "index": 0,
            "message": {"role": "assistant", "content": "".join(pieces),
                        "refusal": None, "reasoning": None},
        }],
    }
    counts = call.usage_counts(pieces)
    if counts is not None:
        body["usage"] = chat_usage(counts)
    lines = int(call.opts.get("keepalive_lines") or 0)
    if lines:
        # Blank keep-alive lines while the model works; the length is unknown then.
        reply.framing = call.opts.get("framing") or "chunked"
        reply.add("\n" * lines)
        reply.add(dumps(body), delay_ms=float(call.opts.get("keepalive_ms") or 0))
    else:
        reply.add(dumps(body))


# --- building a successful answer -------------------------------------------

def answer(call, after_tokens=None) -> Reply:
    chat = call.route in CHAT_ROUTES
    if call.stream:
        reply = Reply(200, CHAT_STREAM_HEADERS if chat else OPENAI_STREAM_HEADERS, "chunked")
        (chat_stream if chat else openai_stream)(call, reply, after_tokens)
    else:
        reply = Reply(200, CHAT_JSON_HEADERS if chat else OPENAI_JSON_HEADERS, "length")
        (chat_whole if chat else openai_whole)(call, reply)
    if call.opts.get("framing"):
        reply.framing = call.opts["framing"]
    shape_pieces(call, reply)
    return reply


def shape_pieces(call, reply):
    o = call.opts
    if o.get("no_final_newline") and reply.pieces:
        last = reply.pieces[-1]
        last.data = last.data.rstrip(b"\r\n")
    if o.get("split_utf8"):
        pause = float(o.get("split_pause_ms") or 0)
        shaped = []
        for piece in reply.pieces:
            cut = first_multibyte_cut(piece.data)
            if cut is None:
                shaped.append(piece)
                continue
            # The token counts as written once its second half has left.
            shaped.append(Piece(piece.data[:cut], False, piece.delay_ms))
            shaped.append(Piece(piece.data[cut:], piece.token, pause))
        reply.pieces = shaped


def first_multibyte_cut(data: bytes):
    """Offset just after the lead byte of the first multi-byte character."""
    for i, b in enumerate(data):
        if b >= 0xC0:
            return i + 1
    return None


@scenario("ok", LLM_ROUTES, ANSWER_OPTIONS)
def build_ok(call):
    return answer(call)


@scenario("reasoning_first", ("openai",), ANSWER_OPTIONS, {"reasoning": True, "summary": True})
def build_reasoning_first(call):
    return answer(call)


@scenario("usage_only_final", CHAT_ROUTES, ANSWER_OPTIONS, {"usage_chunk": "empty_choices"})
def build_usage_only_final(call):
    return answer(call)


@scenario("crlf", LLM_ROUTES, ANSWER_OPTIONS, {"line_end": "crlf"})
def build_crlf(call):
    return answer(call)


@scenario("split_utf8", LLM_ROUTES, ANSWER_OPTIONS, {"split_utf8": True})
def build_split_utf8(call):
    return answer(call)


@scenario("no_final_newline", LLM_ROUTES, ANSWER_OPTIONS, {"no_final_newline": True})
def build_no_final_newline(call):
    return answer(call)


@scenario("slow_drip", LLM_ROUTES, ANSWER_OPTIONS, {"delay_ms": 200})
def build_slow_drip(call):
    return answer(call)


@scenario("keepalive_lines", CHAT_ROUTES, ANSWER_OPTIONS, {"keepalive_lines": 3})
def build_keepalive_lines(call):
    return answer(call)


# --- HTTP errors --------------------------------------------------------------

QUOTA_MESSAGE = ("You exceeded your current quota, please check your plan and billing "
                 "details. For more information on this error, read the docs: "
                 "https://platform.openai.com/docs/guides/error-codes/api-errors.")


def openai_error(message, type_, code, param=None):
    # OpenAI pretty-prints its error bodies with four blanks and a final line feed.
    return pretty({"error": {"message": message, "type": type_, "param": param, "code": code}},
                  4) + "\n"


def openrouter_error(code, message, metadata=None, user=True):
    error = {"message": message, "code": code}
    if metadata is not None:
        error["metadata"] = metadata
    body = {"error": error}
    if user:
        body["user_id"] = "user_2mockUser0000000000000000"
    return dumps(body)


def hosted_error(code, message):
    return dumps({"code": code, "message": message})


# (route family, scenario) -> (status, content type, body)
ERROR_BODIES = {
    ("openai", "unauthorized"): (401, "application/json; charset=utf-8", openai_error(
        "Incorrect API key provided: sk-mock***********************7890. You can find your "
        "API key at https://platform.openai.com/account/api-keys.",
        "invalid_request_error", "invalid_api_key")),
    ("openrouter", "unauthorized"): (401, "application/json", openrouter_error(
        401, "User not found.", user=False)),
    ("hosted", "unauthorized"): (401, "application/json", hosted_error(
        "UNAUTHORIZED", "Missing or invalid service token")),
    ("openai", "forbidden"): (403, "application/json; charset=utf-8", openai_error(
        "Country, region, or territory not supported", "request_forbidden",
        "unsupported_country_region_territory")),
    ("openrouter", "forbidden"): (403, "application/json", openrouter_error(
        403, "openai/gpt-4o requires moderation on OpenAI. Your input was flagged for "
        "\"harassment\". No credits were charged.",
        {"reasons": ["harassment"], "flagged_input": "…you’re useless…",
         "provider_name": "OpenAI", "model_slug": "openai/gpt-4o"})),
    ("hosted", "forbidden"): (403, "application/json", hosted_error(
        "SUBSCRIPTION_REQUIRED", "An active subscription is required")),
    ("openai", "rate_limited"): (429, "application/json; charset=utf-8", openai_error(
        "Rate limit reached for gpt-4.1 in organization org-mock0000 on tokens per min (TPM): "
        "Limit 30000, Used 29892, Requested 466. Please try again in 716ms.",
        "tokens", "rate_limit_exceeded")),
    ("openrouter", "rate_limited"): (429, "application/json", openrouter_error(
        429, "Provider returned error",
        {"raw": "openai/gpt-4o is temporarily rate-limited upstream. Please retry shortly.",
         "provider_name": "OpenAI"})),
    ("hosted", "rate_limited"): (429, "application/json", hosted_error(
        "RATE_LIMITED", "Too many requests")),
    ("openai", "quota_exceeded"): (429, "application/json; charset=utf-8", openai_error(
        QUOTA_MESSAGE, "insufficient_quota", "insufficient_quota")),
    ("openai", "stream_unverified"): (400, "application/json; charset=utf-8", openai_error(
        "Your organization must be verified to stream this model. Please go to: "
        "https://platform.openai.com/settings/organization/general and click on Verify "
        "Organization. If you just verified, it can take up to 15 minutes for access to "
        "propagate.", "invalid_request_error", "unsupported_value", "stream")),
    ("openrouter", "raw_error"): (400, "application/json", openrouter_error(
        400, "Provider returned error",
        {"raw": pretty({"error": {
            "message": "max_tokens is too large: 99999. This model supports at most 32768 "
                       "completion tokens, whereas you provided 99999.",
            "type": "invalid_request_error", "param": "max_tokens",
            "code": "invalid_value"}}, 2),
         "provider_name": "OpenAI"})),
}

HTML_502 = (
    "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
    "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>cloudflare</center>\r\n"
    "</body>\r\n</html>\r\n"
)

INVALID_JSON = {
    "openai": (400, "application/json; charset=utf-8", openai_error(
        "We could not parse the JSON body of your request. (HINT: This likely means you "
        "aren't using your HTTP library correctly. The OpenAI API expects a JSON payload, "
        "but what was sent was not valid JSON.)", "invalid_request_error", None)),
    "openrouter": (400, "application/json", openrouter_error(
        400, "Invalid JSON in request body", user=False)),
    "hosted": (400, "application/json", hosted_error("BAD_REQUEST", "Invalid request body")),
}


def family(route):
    return "openrouter" if route in LIST_ROUTES else route


def error_reply(call, status, content_type, body, extra_headers=()) -> Reply:
    o = call.opts
    status = o.get("status") or status
    content_type = o.get("content_type") or content_type
    if o.get("body") is not None:
        body = o["body"]
    headers = [("Content-Type", content_type), *extra_headers]
    if call.route in CHAT_ROUTES + LIST_ROUTES:
        headers.append(("Access-Control-Allow-Origin", "*"))
    reply = Reply(status, headers, "length")
    reply.add(body)
    return reply


def table_error(name, routes):
    def build(call):
        status, ctype, body = ERROR_BODIES[(family(call.route), name)]
        extra = [("retry-after", "1")] if status == 429 else []
        return error_reply(call, status, ctype, body, extra)
    SCENARIOS[name] = Scenario(routes, build, ERROR_OPTIONS)


table_error("unauthorized", LLM_ROUTES)
table_error("forbidden", LLM_ROUTES)
table_error("rate_limited", ALL_ROUTES)
table_error("quota_exceeded", ("openai",))
table_error("stream_unverified", ("openai",))
table_error("raw_error", ("openrouter",))


@scenario("unknown_status", ALL_ROUTES, ERROR_OPTIONS)
def build_unknown_status(call):
    # 520 has no standard reason phrase; the status line carries an empty one.
    return error_reply(call, 520, "text/plain; charset=UTF-8", "error code: 520")


@scenario("html_502", ALL_ROUTES, ERROR_OPTIONS)
def build_html_502(call):
    return error_reply(call, 502, "text/html", HTML_502)


@scenario("raw", ALL_ROUTES, {"status": 200, "body": "", "content_type": "application/json"})
def build_raw(call):
    o = call.opts
    return error_reply(call, o["status"], o["content_type"], o["body"])


HOSTED_SHAPES = {
    "code": lambda o: dumps({"code": o["code"], "message": "Request refused"}),
    "null_code": lambda o: dumps({"code": None, "message": "Upstream failure"}),
    "no_code": lambda o: dumps({"error": "Internal error", "message": "Upstream failure"}),
    "number_code": lambda o: dumps({"code": o["status"], "message": "Request refused"}),
    "not_object": lambda o: dumps([o["code"]]),
    "text": lambda o: "Internal Server Error",
}


@scenario("hosted_error", ("hosted",), {"status": 429, "code": "DAILY_LIMIT_REACHED",
                                         "shape": "code", "body": None, "content_type": None})
def build_hosted_error(call):
    o = call.opts
    shape = o["shape"]
    if shape not in HOSTED_SHAPES:
        raise ValueError(f"unknown hosted error shape {shape!r}")
    ctype = "text/plain; charset=utf-8" if shape == "text" else "application/json"
    return error_reply(call, o["status"], ctype, HOSTED_SHAPES[shape](o))


# --- failures inside a 200 stream ---------------------------------------------

@scenario("quota_stream", ("openai",), {**ANSWER_OPTIONS, "flat": False})
def build_quota_stream(call):
    if not call.stream:
        status, ctype, body = ERROR_BODIES[("openai", "quota_exceeded")]
        return error_reply(call, status, ctype, body)
    reply = Reply(200, OPENAI_STREAM_HEADERS, "chunked")
    eol = call.eol
    ids = openai_ids(call)
    started = openai_response(call, ids, "in_progress", [], None)
    events = [
        ("response.created", {"type": "response.created", "sequence_number": 0,
                              "response": started}),
        ("response.in_progress", {"type": "response.in_progress", "sequence_number": 1,
                                  "response": started}),
    ]
    if call.opts.get("flat"):
        error = {"type": "error", "sequence_number": 2, "code": "insufficient_quota",
                 "message": QUOTA_MESSAGE, "param": None}
    else:
        error = {"type": "error", "sequence_number": 2, "error": {
            "type": "insufficient_quota", "code": "insufficient_quota",
            "message": QUOTA_MESSAGE, "param": None}}
    events.append(("error", error))
    failed = openai_response(call, ids, "failed", [], None,
                             {"code": "insufficient_quota", "message": QUOTA_MESSAGE})
    events.append(("response.failed", {"type": "response.failed", "sequence_number": 3,
                                       "response": failed}))
    for kind, value in events:
        reply.add(f"event: {kind}{eol}data: {dumps(value)}{eol}{eol}")
    if call.opts.get("framing"):
        reply.framing = call.opts["framing"]
    shape_pieces(call, reply)
    return reply


SCENARIOS["quota_stream_flat"] = Scenario(
    ("openai",), build_quota_stream, SCENARIOS["quota_stream"].options, {"flat": True})


@scenario("midstream_error", CHAT_ROUTES,
          {**ANSWER_OPTIONS, "after_tokens": 2, "error_code": 502,
           "error_message": "Provider returned error"})
def build_midstream_error(call):
    o = call.opts
    if not call.stream:
        return error_reply(call, o["error_code"], "application/json",
                           openrouter_error(o["error_code"], o["error_message"]))
    reply = Reply(200, CHAT_STREAM_HEADERS, "chunked")
    after = int(o["after_tokens"])
    chat_stream(call, reply, after_tokens=after)
    meta = chat_meta(call)
    value = {
        "id": meta["id"],
        "object": "chat.completion.chunk",
        "created": meta["created"],
        "model": meta["model"],
        "provider": meta["provider"],
        "error": {"code": o["error_code"], "message": o["error_message"]},
        "choices": [{"index": 0, "delta": {"content": ""},
                     "finish_reason": "error", "native_finish_reason": "error"}],
    }
    # After this chunk the body ends properly but without [DONE].
    reply.add(f"data: {dumps(value)}{call.eol}{call.eol}")
    if o.get("framing"):
        reply.framing = o["framing"]
    shape_pieces(call, reply)
    return reply


# --- transport failures -------------------------------------------------------

@scenario("reset_mid_body", LLM_ROUTES, {**ANSWER_OPTIONS, "after_tokens": 3})
def build_reset_mid_body(call):
    after = int(call.opts["after_tokens"])
    if call.stream:
        reply = answer(call, after_tokens=after)
    else:
        reply = answer(call)
        whole = b"".join(p.data for p in reply.pieces)
        reply.framing = "length"
        reply.declared_length = len(whole)
        reply.pieces = [Piece(whole[: len(whole) // 2], False, 0)]
    reply.end = "reset"
    return reply


STALL_OPTIONS = {"stall_ms": DEFAULT_STALL_MS}


@scenario("stall_before_headers", ALL_ROUTES, STALL_OPTIONS)
def build_stall_before_headers(call):
    reply = Reply()
    reply.stall_before_head = True
    reply.stall_ms = float(call.opts["stall_ms"])
    return reply


@scenario("stall_after_headers", ALL_ROUTES, STALL_OPTIONS)
def build_stall_after_headers(call):
    if call.route in LIST_ROUTES or not call.stream:
        headers = CHAT_JSON_HEADERS if call.route != "openai" else OPENAI_JSON_HEADERS
    else:
        headers = CHAT_STREAM_HEADERS if call.route in CHAT_ROUTES else OPENAI_STREAM_HEADERS
    reply = Reply(200, headers, "chunked")
    reply.end = "stall"
    reply.stall_ms = float(call.opts["stall_ms"])
    return reply


# --- OpenRouter model lists -----------------------------------------------------

def model(id_, name, inputs, outputs, context, prompt, completion, created):
    return {
        "id": id_,
        "canonical_slug": id_,
        "hugging_face_id": "",
        "name": name,
        "created": created,
        "description": f"{name} served through the mock.",
        "context_length": context,
        "architecture": {
            "modality": "+".join(inputs) + "->" + "+".join(outputs),
            "input_modalities": inputs,
            "output_modalities": outputs,
            "tokenizer": "Other",
            "instruct_type": None,
        },
        "pricing": {"prompt": prompt, "completion": completion, "request": "0",
                    "image": "0", "web_search": "0", "internal_reasoning": "0"},
        "top_provider": {"context_length": context, "max_completion_tokens": 16384,
                         "is_moderated": False},
        "per_request_limits": None,
        "supported_parameters": ["max_tokens", "temperature", "top_p", "stop"],
    }


MODELS = [
    model("openai/gpt-4o", "OpenAI: GPT-4o", ["text", "image", "file"], ["text"],
          128000, "0.0000025", "0.00001", 1715367049),
    model("anthropic/claude-sonnet-4", "Anthropic: Claude Sonnet 4", ["image", "text", "file"],
          ["text"], 200000, "0.000003", "0.000015", 1747930371),
    model("meta-llama/llama-3.3-70b-instruct", "Meta: Llama 3.3 70B Instruct", ["text"],
          ["text"], 131072, "0.00000013", "0.00000039", 1733506137),
    model("x-ai/grok-4", "xAI: Grok 4", ["image", "text"], ["text"],
          256000, "0.000003", "0.000015", 1752087689),
    model("google/gemini-2.5-flash-image", "Google: Gemini 2.5 Flash Image",
          ["image", "text"], ["image", "text"], 32768, "0.0000003", "0.0000025", 1759870431),
    model("black-forest-labs/flux.2-pro", "Black Forest Labs: FLUX.2 Pro", ["text", "image"],
          ["image"], 46864, "0", "0", 1763999999),
    model("openai/gpt-4o-audio-preview", "OpenAI: GPT-4o Audio", ["audio", "text"], ["text"],
          128000, "0.0000025", "0.00001", 1755233773),
    model("mistralai/mistral-small-3.2-24b-instruct", "Mistral: Mistral Small 3.2 24B",
          ["image", "text"], ["text"], 131072, "0.00000006", "0.00000018", 1750443016),
    model("openai/whisper-large-v3", "Mock: Speech to Text", ["audio"], ["text"],
          448, "0", "0", 1700000000),
]


def endpoint(provider, tag, quantization, context, model_name, uptime):
    value = {
        "name": f"{provider} | {model_name}",
        "model_name": model_name,
        "context_length": context,
        "pricing": {"prompt": "0.0000025", "completion": "0.00001", "request": "0",
                    "image": "0", "discount": 0},
        "provider_name": provider,
        "tag": tag,
        "quantization": quantization,
        "max_completion_tokens": 16384,
        "max_prompt_tokens": None,
        "supported_parameters": ["max_tokens", "temperature", "top_p"],
        "status": 0,
        "uptime_last_30m": uptime,
        "supports_implicit_caching": False,
    }
    if context is None:
        del value["context_length"]
    if quantization == "absent":
        del value["quantization"]
    return value


ENDPOINTS = {
    "openai/gpt-4o": [
        endpoint("OpenAI", "openai", "unknown", 128000, "openai/gpt-4o", 99.8),
        endpoint("Azure", "azure", "unknown", 128000, "openai/gpt-4o", 99.1),
    ],
    "meta-llama/llama-3.3-70b-instruct": [
        endpoint("Together", "together/fp8", "fp8", 131072,
                 "meta-llama/llama-3.3-70b-instruct", 99.9),
        endpoint("DeepInfra", "deepinfra/bf16", "bf16", 131072,
                 "meta-llama/llama-3.3-70b-instruct", 98.7),
        endpoint("Groq", "groq", None, None, "meta-llama/llama-3.3-70b-instruct", 97.2),
        endpoint("Cerebras", "cerebras/fp16", "absent", 32768,
                 "meta-llama/llama-3.3-70b-instruct", 99.4),
        endpoint("Nebius AI Studio", "nebius/fp8", "fp8", 131072,
                 "meta-llama/llama-3.3-70b-instruct", 99.0),
    ],
    "anthropic/claude-sonnet-4": [
        endpoint("Anthropic", "anthropic", "unknown", 200000, "anthropic/claude-sonnet-4", 99.6),
        endpoint("Google", "google-vertex", "unknown", 200000, "anthropic/claude-sonnet-4", 99.3),
        endpoint("Amazon Bedrock", "amazon-bedrock", "unknown", 200000,
                 "anthropic/claude-sonnet-4", 98.9),
    ],
}

LIST_HEADERS = [
    ("Content-Type", "application/json"),
    ("Access-Control-Allow-Origin", "*"),
    ("Cache-Control", "public, max-age=60"),
    ("Vary", "Accept-Encoding"),
]


def build_lists_ok(call):
    if call.route == "models":
        reply = Reply(200, LIST_HEADERS, "length")
        reply.add(dumps({"data": MODELS}))
        return reply
    author, slug = call.match
    id_ = f"{author}/{slug}"
    entries = ENDPOINTS.get(id_)
    if entries is None:
        return error_reply(call, 404, "application/json",
                           openrouter_error(404, "Model not found", user=False))
    found = next(m for m in MODELS if m["id"] == id_)
    reply = Reply(200, LIST_HEADERS, "length")
    reply.add(dumps({"data": {
        "id": id_, "name": found["name"], "created": found["created"],
        "description": found["description"], "architecture": found["architecture"],
        "endpoints": entries}}))
    return reply


SCENARIOS["list"] = Scenario(LIST_ROUTES, build_lists_ok, {})

DEFAULT_SCENARIO = {"openai": "ok", "openrouter": "ok", "hosted": "ok",
                    "models": "list", "endpoints": "list"}


def resolve(route, choice) -> tuple[str, dict]:
    """Check a scenario request and merge its options over the defaults."""
    if not isinstance(choice, dict):
        raise ValueError("a scenario must be a JSON object")
    name = choice.get("scenario")
    if name not in SCENARIOS:
        raise ValueError(f"unknown scenario {name!r}")
    sc = SCENARIOS[name]
    if route not in sc.routes:
        raise ValueError(f"scenario {name!r} does not apply to route {route!r}")
    opts = {**sc.options, **sc.presets}
    given = choice.get("options", {})
    if not isinstance(given, dict):
        raise ValueError("options must be a JSON object")
    given = {**{k: v for k, v in choice.items() if k not in ("scenario", "route", "options")},
             **given}
    unknown = sorted(set(given) - set(sc.options))
    if unknown:
        raise ValueError(f"scenario {name!r} has no option(s) {', '.join(unknown)}")
    opts.update(given)
    if opts.get("framing") not in (None, "chunked", "length", "close"):
        raise ValueError("framing must be chunked, length or close")
    if opts.get("line_end", "lf") not in ("lf", "crlf"):
        raise ValueError("line_end must be lf or crlf")
    if opts.get("usage_chunk", "one_choice") not in ("one_choice", "empty_choices", "none"):
        raise ValueError("usage_chunk must be one_choice, empty_choices or none")
    if name == "hosted_error" and opts["shape"] not in HOSTED_SHAPES:
        raise ValueError(f"shape must be one of {', '.join(HOSTED_SHAPES)}")
    return name, opts


# ---------------------------------------------------------------------------
# Shared state: standing scenarios, queues, request log
# ---------------------------------------------------------------------------

class MockState:
    def __init__(self, log_path=None):
        self.cond = threading.Condition()
        self.log_path = log_path
        self.stopping = threading.Event()
        self.closed_sock, self.closed_port = reserve_closed_port()
        self.reset()

    def reset(self):
        with self.cond:
            self.standing = {r: (DEFAULT_SCENARIO[r], resolve(r, {"scenario": DEFAULT_SCENARIO[r]})[1])
                             for r in ALL_ROUTES}
            self.queues = {r: collections.deque() for r in ALL_ROUTES}
            self.entries = []
            self.next_id = 1
            self.cond.notify_all()

    def set_standing(self, route, choice):
        name, opts = resolve(route, choice)
        with self.cond:
            self.standing[route] = (name, opts)

    def enqueue(self, route, choices):
        resolved = [resolve(route, s) for s in choices]
        with self.cond:
            self.queues[route].extend(resolved)

    def take(self, route):
        with self.cond:
            if self.queues[route]:
                return self.queues[route].popleft()
            name, opts = self.standing[route]
            return name, dict(opts)

    def open_entry(self, entry):
        with self.cond:
            entry["id"] = self.next_id
            self.next_id += 1
            self.entries.append(entry)
            self.cond.notify_all()

    def close_entry(self, entry, outcome):
        if entry.get("done"):
            return
        with self.cond:
            entry["outcome"] = outcome
            entry["done_ns"] = time.monotonic_ns()
            entry["done"] = True
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")
            self.cond.notify_all()

    def snapshot(self, count=0, wait=False, timeout_s=10.0):
        deadline = time.monotonic() + timeout_s
        with self.cond:
            def ready():
                return len(self.entries) >= count and all(e["done"] for e in self.entries)
            if wait or count:
                while not ready():
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self.cond.wait(left)
            entries = [dict(e, token_ns=list(e["token_ns"])) for e in self.entries]
            return {"requests": entries, "complete": ready()}


def reserve_closed_port():
    """A bound socket that never listens: connecting to its port is refused,
    and nobody else can take the port while the socket lives."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((HOST, 0))
    return sock, sock.getsockname()[1]


# ---------------------------------------------------------------------------
# HTTP on the raw socket
# ---------------------------------------------------------------------------

class BadRequest(Exception):
    pass


class ClientGone(Exception):
    pass


class Request:
    def __init__(self, method, target, version, headers, head):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers  # [(name, value)] in arrival order
        self.head = head
        self.body = b""
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query = urllib.parse.parse_qs(parts.query)

    def header(self, name):
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return None


def header_text(raw: bytes) -> str:
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def read_head(rfile):
    line = rfile.readline(MAX_HEAD)
    while line in (b"\r\n", b"\n"):
        line = rfile.readline(MAX_HEAD)
    if not line:
        return None
    head = bytearray(line)
    while True:
        line = rfile.readline(MAX_HEAD)
        if not line:
            raise BadRequest("connection closed inside the request head")
        head += line
        if len(head) > MAX_HEAD:
            raise BadRequest("request head too large")
        if line in (b"\r\n", b"\n"):
            break
    lines = bytes(head).split(b"\n")
    first = lines[0].rstrip(b"\r").split(b" ")
    if len(first) != 3:
        raise BadRequest("malformed request line")
    headers = []
    for raw in lines[1:]:
        raw = raw.rstrip(b"\r")
        if not raw:
            continue
        name, sep, value = raw.partition(b":")
        if not sep:
            raise BadRequest("malformed header line")
        headers.append((header_text(name), header_text(value.strip(b" \t"))))
    method, target, version = (p.decode("latin-1") for p in first)
    return Request(method, target, version, headers, bytes(head))


def read_body(rfile, sock, req):
    if (req.header("Expect") or "").lower() == "100-continue":
        sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    if (req.header("Transfer-Encoding") or "").lower() == "chunked":
        body = bytearray()
        while True:
            size_line = rfile.readline(1024)
            if not size_line:
                raise BadRequest("connection closed inside a chunked body")
            size = int(size_line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while rfile.readline(MAX_HEAD) not in (b"\r\n", b"\n", b""):
                    pass
                return bytes(body)
            body += rfile.read(size)
            rfile.readline(8)
            if len(body) > MAX_BODY:
                raise BadRequest("request body too large")
    length = int(req.header("Content-Length") or 0)
    if length > MAX_BODY:
        raise BadRequest("request body too large")
    body = rfile.read(length) if length else b""
    if len(body) != length:
        raise BadRequest("connection closed inside the request body")
    return body


class Wire:
    """Writes one response on the socket and records when tokens left."""

    def __init__(self, sock, entry):
        self.sock = sock
        self.entry = entry
        self.framing = "length"

    def send(self, data: bytes):
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError) as e:
            raise ClientGone() from e

    def head(self, status, headers, framing, length):
        self.framing = framing
        lines = [f"HTTP/1.1 {status} {reason_phrase(status)}",
                 f"Date: {email.utils.formatdate(usegmt=True)}"]
        lines += [f"{k}: {v}" for k, v in headers
                  if not (framing == "close" and k.lower() == "connection")]
        if framing == "chunked":
            lines.append("Transfer-Encoding: chunked")
        elif framing == "length":
            lines.append(f"Content-Length: {length}")
        else:
            lines.append("Connection: close")
        self.send(("\r\n".join(lines) + "\r\n\r\n").encode())
        if self.entry is not None:
            self.entry["head_ns"] = time.monotonic_ns()

    def write(self, data: bytes, token=False):
        if self.framing == "chunked":
            if not data:
                return  # an empty chunk would end the body
            data = b"%x\r\n%s\r\n" % (len(data), data)
        self.send(data)
        if token and self.entry is not None:
            self.entry["token_ns"].append(time.monotonic_ns())
            # Wall-clock twin of token_ns, comparable with a page's Date.now().
            self.entry["token_epoch_ms"].append(time.time_ns() / 1e6)

    def finish(self):
        if self.framing == "chunked":
            self.send(b"0\r\n\r\n")

    def reset(self):
        # Let the pieces already written reach the client before the RST
        # (an abortive close drops whatever is still queued).
        time.sleep(0.05)
        # Zero linger turns close() into a RST instead of an orderly FIN.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def wait_for_hangup(sock, state, ms) -> str:
    """Hold the connection silent until the client leaves or the time runs out."""
    deadline = time.monotonic() + ms / 1000.0
    while not state.stopping.is_set():
        left = deadline - time.monotonic()
        if left <= 0:
            return "stall_timeout"
        readable, _, _ = select.select([sock], [], [], min(left, 0.1))
        if readable:
            try:
                if not sock.recv(65536):
                    return "client_closed"
            except OSError:
                return "client_closed"
    return "server_stopped"


def play(sock, wire, reply, state) -> str:
    if reply.stall_before_head:
        return wait_for_hangup(sock, state, reply.stall_ms)
    length = reply.declared_length
    if length is None:
        length = sum(len(p.data) for p in reply.pieces)
    wire.head(reply.status, reply.headers, reply.framing, length)
    for piece in reply.pieces:
        if piece.delay_ms > 0 and state.stopping.wait(piece.delay_ms / 1000.0):
            return "server_stopped"
        wire.write(piece.data, piece.token)
    if reply.end == "reset":
        wire.reset()
        return "reset"
    if reply.end == "stall":
        return wait_for_hangup(sock, state, reply.stall_ms)
    wire.finish()
    return "completed"


def simple_reply(status, body, content_type="application/json") -> Reply:
    reply = Reply(status, [("Content-Type", content_type)], "length")
    reply.add(body)
    return reply


def json_reply(status, value) -> Reply:
    return simple_reply(status, dumps(value) + "\n")


ENDPOINTS_PATH = re.compile(r"^/api/v1/models/([^/]+)/([^/]+)/endpoints$")


def route_of(req):
    if req.method == "POST" and req.path == "/v1/responses":
        return "openai", None
    if req.method == "POST" and req.path == "/api/v1/chat/completions":
        return "openrouter", None
    if req.method == "POST" and req.path == "/api/ai":
        return "hosted", None
    if req.method == "GET" and req.path == "/api/v1/models":
        return "models", None
    m = ENDPOINTS_PATH.match(req.path)
    if req.method == "GET" and m:
        return "endpoints", (urllib.parse.unquote(m.group(1)), urllib.parse.unquote(m.group(2)))
    return None, None


def control(req, state) -> Reply:
    path = req.path
    try:
        if req.method == "GET" and path == "/__mock/log":
            count = int(req.query.get("count", ["0"])[0])
            wait = req.query.get("wait", ["0"])[0] not in ("0", "", "false")
            timeout = float(req.query.get("timeout_ms", ["10000"])[0]) / 1000.0
            return json_reply(200, state.snapshot(count, wait, timeout))
        if req.method == "GET" and path == "/__mock/closed_port":
            return json_reply(200, {"port": state.closed_port})
        if req.method == "GET" and path == "/__mock/scenarios":
            return json_reply(200, {name: {"routes": list(sc.routes),
                                           "options": {**sc.options, **sc.presets}}
                                    for name, sc in SCENARIOS.items()})
        if req.method == "POST" and path == "/__mock/reset":
            state.reset()
            return json_reply(200, {"ok": True})
        if req.method == "POST" and path == "/__mock/scenario":
            choice = json.loads(req.body or b"{}")
            if not isinstance(choice, dict):
                raise ValueError("expected a JSON object")
            routes = choice.get("route")
            routes = list(LLM_ROUTES) if routes == "*" else [routes]
            for route in routes:
                if route not in ALL_ROUTES:
                    raise ValueError(f"unknown route {route!r}")
            for route in routes:
                if "queue" in choice:
                    items = choice["queue"]
                    if not isinstance(items, list):
                        raise ValueError("queue must be a list")
                    state.enqueue(route, items)
                else:
                    state.set_standing(route, choice)
            return json_reply(200, {"ok": True})
    except (ValueError, KeyError, TypeError) as e:
        return json_reply(400, {"error": str(e)})
    return json_reply(404, {"error": f"no control endpoint {req.method} {path}"})


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.rfile = self.request.makefile("rb")

    def finish(self):
        try:
            self.rfile.close()
        except OSError:
            pass

    def handle(self):
        state: MockState = self.server.state
        sock = self.request
        while not state.stopping.is_set():
            try:
                req = read_head(self.rfile)
                if req is None:
                    return
                req.body = read_body(self.rfile, sock, req)
            except (BadRequest, ValueError) as e:
                try:
                    sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: %d\r\n"
                                 b"Connection: close\r\n\r\n%s" % (len(str(e)), str(e).encode()))
                except OSError:
                    pass
                return
            except OSError:
                return
            if not self.respond(state, sock, req):
                return
            if (req.header("Connection") or "").lower() == "close" or req.version == "HTTP/1.0":
                return

    def respond(self, state, sock, req) -> bool:
        """Answers one request; False when the connection must not be reused."""
        if req.path.startswith("/__mock/"):
            reply = control(req, state)
            try:
                return play(sock, Wire(sock, None), reply, state) == "completed"
            except ClientGone:
                return False
        entry = {
            "id": 0, "route": None, "scenario": None, "options": None,
            "method": req.method, "target": req.target, "path": req.path,
            "http_version": req.version,
            "headers": [[k, v] for k, v in req.headers],
            "head_b64": base64.b64encode(req.head).decode(),
            "body_b64": base64.b64encode(req.body).decode(),
            "body_text": None,
            "received_ns": time.monotonic_ns(),
            "head_ns": None, "token_ns": [], "token_epoch_ms": [], "done_ns": None,
            "outcome": None, "done": False,
        }
        try:
            entry["body_text"] = req.body.decode("utf-8")
        except UnicodeDecodeError:
            pass
        state.open_entry(entry)
        reply = self.plan(state, req, entry)
        wire = Wire(sock, entry)
        try:
            outcome = play(sock, wire, reply, state)
        except ClientGone:
            outcome = "client_closed"
        except OSError:
            outcome = "client_closed"
        state.close_entry(entry, outcome)
        if outcome != "completed" or reply.framing == "close":
            if outcome != "reset":
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            return False
        return True

    def plan(self, state, req, entry) -> Reply:
        route, match = route_of(req)
        if route is None:
            known = {"/v1/responses", "/api/v1/chat/completions", "/api/ai", "/api/v1/models"}
            if req.path in known or ENDPOINTS_PATH.match(req.path):
                return json_reply(405, {"error": {"message": f"{req.method} not allowed"}})
            return json_reply(404, {"error": {"message": f"mock: no route {req.path}"}})
        entry["route"] = route
        payload = None
        if route in LLM_ROUTES:
            try:
                payload = json.loads(req.body.decode("utf-8"))
                if not isinstance(payload, dict):
                    raise ValueError("not an object")
            except ValueError:
                entry["scenario"] = "invalid_json"
                status, ctype, body = INVALID_JSON[route]
                return simple_reply(status, body, ctype)
        name, opts = state.take(route)
        entry["scenario"] = name
        entry["options"] = opts
        call = Call(route, req, payload, opts, entry["id"], match)
        try:
            return SCENARIOS[name].build(call)
        except Exception as e:  # a broken option must show up in the test, not hang it
            return json_reply(500, {"error": {"message": f"mock: {type(e).__name__}: {e}"}})


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256

    def __init__(self, port, state):
        self.state = state
        super().__init__((HOST, port), Handler)


# ---------------------------------------------------------------------------
# Use from Python tests
# ---------------------------------------------------------------------------

class MockServer:
    """The mock inside the calling process:

        with MockServer() as mock:
            mock.set_scenario("openai", "slow_drip", delay_ms=50)
            ... point the client at mock.url ...
            entries = mock.log(count=1)
    """

    def __init__(self, port=0, log_path=None):
        self.state = MockState(log_path)
        self.server = Server(port, self.state)
        self.port = self.server.server_address[1]
        self.url = f"http://{HOST}:{self.port}"
        self.thread = None

    def start(self):
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.state.stopping.set()
        self.server.shutdown()
        self.server.server_close()
        self.state.closed_sock.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def set_scenario(self, route, scenario, **options):
        self.state.set_standing(route, {"scenario": scenario, "options": options})

    def queue(self, route, *choices):
        self.state.enqueue(route, list(choices))

    def log(self, count=0, wait=True, timeout_s=10.0):
        return self.state.snapshot(count, wait, timeout_s)["requests"]

    def reset(self):
        self.state.reset()

    @property
    def closed_port(self):
        return self.state.closed_port


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free)")
    parser.add_argument("--log", help="append each finished exchange as one JSON line")
    args = parser.parse_args(argv)
    mock = MockServer(args.port, args.log)

    def stop(signum, frame):
        # shutdown() waits for serve_forever, so it cannot run on this thread.
        threading.Thread(target=mock.server.shutdown, daemon=True).start()
        mock.state.stopping.set()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"listening {mock.url}", flush=True)
    mock.server.serve_forever()
    mock.server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
