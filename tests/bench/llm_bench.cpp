// Streaming latency of the language-model client against the loopback mock
// (tests/mock/llm_mock.py), side by side with `curl -N` reading the same
// stream from the same mock in the same run. Not a test: it prints a table
// and exits 0 (1 when the mock or curl cannot be started).
//
//   llm_bench [drip_tokens=500] [drip_ms=2] [burst_tokens=10000] [repeats=5]
//
// The native side is the real stream_llm command, called through the bridge
// with a channel bound to a page that only timestamps each deliver() with
// steady_clock, the clock of the mock's CLOCK_MONOTONIC token times. curl is
// sent the exact head lines and body the mock logged for the native request,
// and its stdout is read through a pipe and timestamped the same way.
//
// (a) drip: per-token latency = time the message left the client (native:
//     deliver() of the Token; curl: the read from its stdout holding the
//     token) - the mock's token_ns for that token.
// (b) burst: whole-stream time from just before the call (native) or the
//     fork (curl) to the ending (native: Complete delivered; curl: EOF on
//     its stdout), plus the mock's own view, received_ns -> done_ns.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "../mock/mock_process.h"
#include "../unit/test_support.h"
#include "llm/commands.h"

namespace {

using namespace brevano;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

using brevano::test::mock_control;

using brevano::test::MockProcess;

// The page end of the channel: a timestamp and the message text, nothing
// more, so the recording costs the stream as little as a real hand-off does.
class RecordingPage : public framework::PageSink {
 public:
  void deliver(std::string message_json) override {
    const auto at = now_ns();
    std::lock_guard lock(mutex_);
    records_.push_back({at, std::move(message_json)});
    if (records_.back().text.find("\"Token\"") == std::string::npos) {
      ended_ = true;
      changed_.notify_all();
    }
  }
  struct Record {
    std::int64_t ns;
    std::string text;
  };
  std::vector<Record> take(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return ended_; });
    ended_ = false;
    return std::exchange(records_, {});
  }
  void reserve(size_t n) {
    std::lock_guard lock(mutex_);
    records_.reserve(n);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> records_;
  bool ended_ = false;
};

struct RunResult {
  bool ok = false;
  std::string problem;
  std::int64_t start_ns = 0;
  std::int64_t end_ns = 0;                // native: ending delivered; curl: EOF
  std::vector<std::int64_t> token_at_ns;  // per token index; 0 when missing
  json log;                               // the mock's record of the exchange
};

const std::regex kTokenPattern("\"w(\\d+) \"");

void mark_token(RunResult& out, size_t index, std::int64_t ns) {
  if (index < out.token_at_ns.size() && out.token_at_ns[index] == 0) out.token_at_ns[index] = ns;
}

json last_log(int port) {
  const auto log = mock_control(port, "GET", "/__mock/log?count=1&wait=1&timeout_ms=60000");
  if (log.is_null() || log["requests"].empty()) return nullptr;
  return log["requests"].back();
}

void prepare(int port, const json& options) {
  mock_control(port, "POST", "/__mock/reset");
  json choice = options;
  choice["route"] = "openrouter";
  choice["scenario"] = "ok";
  mock_control(port, "POST", "/__mock/scenario", choice);
}

json stream_args(std::uint64_t channel) {
  return {{"apiKey", "sk-bench-0000000000"},
          {"provider", "openrouter"},
          {"model", "openai/gpt-4.1-mini"},
          {"promptTemplate", "Rewrite: {{input}}"},
          {"text", "two plus two"},
          {"onMessage", "__CHANNEL__:" + std::to_string(channel)}};
}

RunResult run_native(framework::App& app, const std::shared_ptr<RecordingPage>& page, int port, size_t tokens) {
  static std::uint64_t channel = 0;
  RunResult out;
  out.token_at_ns.assign(tokens, 0);
  page->reserve(tokens + 16);
  test::PendingCall pending("stream_llm", stream_args(++channel), "prompt", "brevano://localhost/prompt.html");
  pending.call.caller.page = page;
  out.start_ns = now_ns();
  framework::handle_page_call(app, pending.call);
  const auto answer = pending.wait(10s);
  const auto records = page->take(120s);
  out.log = last_log(port);
  if (!answer.ok) {
    out.problem = "stream_llm: " + answer.text;
    return out;
  }
  if (records.empty()) {
    out.problem = "no channel message";
    return out;
  }
  const auto ending = json::parse(records.back().text, nullptr, false);
  if (ending.is_discarded() || ending["message"]["event"] != "Complete") {
    out.problem = "ending: " + records.back().text.substr(0, 200);
    return out;
  }
  out.end_ns = records.back().ns;
  for (const auto& r : records) {
    std::smatch match;
    if (std::regex_search(r.text, match, kTokenPattern)) mark_token(out, std::stoul(match[1]), r.ns);
  }
  out.ok = true;
  return out;
}

// The head lines and body the mock logged for a native request, as curl arguments.
struct Replay {
  std::string url;
  std::vector<std::string> headers;
  std::string body_file;
};

Replay replay_of(const json& entry, int port) {
  Replay replay;
  replay.url = "http://127.0.0.1:" + std::to_string(port) + entry["target"].get<std::string>();
  for (const auto& pair : entry["headers"]) {
    const auto name = pair[0].get<std::string>();
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // curl writes these itself from the URL and the body.
    if (lower == "host" || lower == "content-length" || lower == "transfer-encoding") continue;
    replay.headers.push_back(name + ": " + pair[1].get<std::string>());
  }
  replay.body_file = (std::filesystem::temp_directory_path() / ("llm_bench_body_" + std::to_string(::getpid()))).string();
  // The request body is JSON, so the logged UTF-8 text is the body byte for byte.
  const auto body = entry["body_text"].get<std::string>();
  std::ofstream(replay.body_file, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
  return replay;
}

RunResult run_curl(const Replay& replay, int port, size_t tokens) {
  RunResult out;
  out.token_at_ns.assign(tokens, 0);
  std::vector<std::string> argv = {"curl", "-N", "-s", "--noproxy", "*", "-X", "POST"};
  for (const auto& h : replay.headers) {
    argv.push_back("-H");
    argv.push_back(h);
  }
  argv.push_back("--data-binary");
  argv.push_back("@" + replay.body_file);
  argv.push_back(replay.url);
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    out.problem = "pipe";
    return out;
  }
  out.start_ns = now_ns();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execvp("curl", raw.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string bytes;
  bytes.reserve(tokens * 512 + 4096);
  std::vector<std::pair<size_t, std::int64_t>> reads;  // (end offset, time)
  reads.reserve(tokens + 64);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    const auto at = now_ns();
    if (n <= 0) {
      out.end_ns = at;
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    reads.emplace_back(bytes.size(), at);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.log = last_log(port);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    out.problem = "curl exit status " + std::to_string(WEXITSTATUS(status));
    return out;
  }
  if (bytes.find("[DONE]") == std::string::npos) {
    out.problem = "curl output has no [DONE]";
    return out;
  }
  size_t read_index = 0;
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), kTokenPattern); it != std::sregex_iterator(); ++it) {
    const size_t end = static_cast<size_t>(it->position(0) + it->length(0));
    while (read_index < reads.size() && reads[read_index].first < end) ++read_index;
    if (read_index < reads.size()) mark_token(out, std::stoul((*it)[1]), reads[read_index].second);
  }
  out.ok = true;
  return out;
}

struct Summary {
  double median = 0, p95 = 0, min = 0, max = 0;
  size_t n = 0;
};

Summary summarise(std::vector<double> values) {
  Summary s;
  s.n = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) { return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)]; };
  s.median = at(0.5);
  s.p95 = at(0.95);
  s.min = values.front();
  s.max = values.back();
  return s;
}

// Latency of every token the client put out, in microseconds.
size_t collect_latencies(const RunResult& run, std::vector<double>& into) {
  const auto& token_ns = run.log["token_ns"];
  size_t missing = 0;
  for (size_t i = 0; i < run.token_at_ns.size(); ++i) {
    if (i >= token_ns.size() || run.token_at_ns[i] == 0) {
      ++missing;
      continue;
    }
    into.push_back(static_cast<double>(run.token_at_ns[i] - token_ns[i].get<std::int64_t>()) / 1e3);
  }
  return missing;
}

double server_ms(const RunResult& run) {
  return static_cast<double>(run.log["done_ns"].get<std::int64_t>() - run.log["received_ns"].get<std::int64_t>()) /
         1e6;
}

void print_latency_row(const char* name, const Summary& s, size_t missing) {
  std::printf("  %-8s %8zu %10.1f %10.1f %10.1f %10.1f %8zu\n", name, s.n, s.median, s.p95, s.min, s.max, missing);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t drip_tokens = argc > 1 ? std::stoul(argv[1]) : 500;
  const int drip_ms = argc > 2 ? std::stoi(argv[2]) : 2;
  const size_t burst_tokens = argc > 3 ? std::stoul(argv[3]) : 10000;
  const int repeats = argc > 4 ? std::stoi(argv[4]) : 5;

  MockProcess mock;
  if (mock.port() == 0) {
    std::fprintf(stderr, "the mock did not start (python3 missing?)\n");
    return 1;
  }
  const int port = mock.port();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ::setenv("BREVANO_OPENROUTER_ORIGIN", origin.c_str(), 1);

  auto app = test::make_app();
  llm::install_llm_commands(*app);
  auto page = std::make_shared<RecordingPage>();

  // Warm-up, and the request curl will replay byte for byte.
  prepare(port, {{"tokens", 20}});
  const auto warm = run_native(*app, page, port, 20);
  if (!warm.ok || warm.log.is_null()) {
    std::fprintf(stderr, "warm-up failed: %s\n", warm.problem.c_str());
    return 1;
  }
  const Replay replay = replay_of(warm.log, port);
  prepare(port, {{"tokens", 20}});
  if (const auto probe = run_curl(replay, port, 20); !probe.ok) {
    std::fprintf(stderr, "curl failed: %s\n", probe.problem.c_str());
    return 1;
  }

  std::printf("llm_bench: mock %s, route openrouter (chat stream), curl replays the native request's head and body\n",
              origin.c_str());

  // (a) drip: per-token latency.
  const int drip_runs = std::max(1, repeats / 2);
  std::vector<double> native_lat, curl_lat;
  size_t native_missing = 0, curl_missing = 0;
  for (int r = 0; r < drip_runs; ++r) {
    prepare(port, {{"tokens", drip_tokens}, {"delay_ms", drip_ms}});
    auto n = run_native(*app, page, port, drip_tokens);
    if (!n.ok) std::fprintf(stderr, "native drip run failed: %s\n", n.problem.c_str());
    else native_missing += collect_latencies(n, native_lat);
    prepare(port, {{"tokens", drip_tokens}, {"delay_ms", drip_ms}});
    auto c = run_curl(replay, port, drip_tokens);
    if (!c.ok) std::fprintf(stderr, "curl drip run failed: %s\n", c.problem.c_str());
    else curl_missing += collect_latencies(c, curl_lat);
  }
  const auto ns = summarise(native_lat), cs = summarise(curl_lat);
  std::printf("\n(a) per-token latency, mock token write -> message out of the client, µs\n");
  std::printf("    %d run(s) each of %zu tokens, %d ms apart\n", drip_runs, drip_tokens, drip_ms);
  std::printf("  %-8s %8s %10s %10s %10s %10s %8s\n", "client", "tokens", "median", "p95", "min", "max", "missing");
  print_latency_row("native", ns, native_missing);
  print_latency_row("curl -N", cs, curl_missing);
  if (cs.median > 0) std::printf("  ratio native/curl: median %.2f, p95 %.2f\n", ns.median / cs.median, ns.p95 / cs.p95);

  // (b) burst: whole-stream time.
  std::vector<double> native_wall, curl_wall, native_server, curl_server, native_tail, curl_tail;
  const auto tail_ms = [](const RunResult& run) {
    return static_cast<double>(run.end_ns - run.log["received_ns"].get<std::int64_t>()) / 1e6;
  };
  for (int r = 0; r < repeats; ++r) {
    prepare(port, {{"tokens", burst_tokens}, {"delay_ms", 0}});
    auto n = run_native(*app, page, port, burst_tokens);
    if (!n.ok) std::fprintf(stderr, "native burst run failed: %s\n", n.problem.c_str());
    else {
      const auto got = std::count_if(n.token_at_ns.begin(), n.token_at_ns.end(), [](auto v) { return v != 0; });
      if (static_cast<size_t>(got) != burst_tokens) std::fprintf(stderr, "native run: %ld tokens of %zu\n", got, burst_tokens);
      native_wall.push_back(static_cast<double>(n.end_ns - n.start_ns) / 1e6);
      native_server.push_back(server_ms(n));
      native_tail.push_back(tail_ms(n));
    }
    prepare(port, {{"tokens", burst_tokens}, {"delay_ms", 0}});
    auto c = run_curl(replay, port, burst_tokens);
    if (!c.ok) std::fprintf(stderr, "curl burst run failed: %s\n", c.problem.c_str());
    else {
      curl_wall.push_back(static_cast<double>(c.end_ns - c.start_ns) / 1e6);
      curl_server.push_back(server_ms(c));
      curl_tail.push_back(tail_ms(c));
    }
  }
  const auto nw = summarise(native_wall), cw = summarise(curl_wall);
  const auto nsv = summarise(native_server), csv = summarise(curl_server);
  const auto nt = summarise(native_tail), ct = summarise(curl_tail);
  std::printf("\n(b) whole stream of %zu tokens, no delay, %d repeats alternating, ms\n", burst_tokens, repeats);
  std::printf("  %-8s %10s %10s %10s %14s %14s\n", "client", "wall median", "min", "max", "received->end", "mock median");
  std::printf("  %-8s %10.1f %10.1f %10.1f %14.1f %14.1f\n", "native", nw.median, nw.min, nw.max, nt.median, nsv.median);
  std::printf("  %-8s %10.1f %10.1f %10.1f %14.1f %14.1f\n", "curl -N", cw.median, cw.min, cw.max, ct.median, csv.median);
  if (cw.median > 0) {
    std::printf("  ratio native/curl (median wall): %.3f   target <= 1.1\n", nw.median / cw.median);
    std::printf("  ratio native/curl (mock received -> client end): %.3f\n", nt.median / ct.median);
    std::printf("  ratio native/curl (mock received->done): %.3f\n", nsv.median / csv.median);
  }
  std::printf("\n  wall: native = stream_llm call -> Complete delivered; curl = fork -> EOF on its stdout\n");
  std::printf("  received->end: the mock's received_ns -> the same client end (leaves out process start, connect)\n");
  std::printf("  mock median: the mock's own received_ns -> done_ns for the same exchanges\n");
  std::filesystem::remove(replay.body_file);
  return 0;
}
