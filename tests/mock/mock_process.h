// The loopback LLM mock (llm_mock.py) as a child process of a C++ test or
// benchmark: started on an ephemeral port, stopped with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

namespace brevano::test {

class MockProcess {
 public:
  MockProcess() {
    const auto script = std::filesystem::path(__FILE__).parent_path() / "llm_mock.py";
    if (!std::filesystem::exists(script)) {
      problem_ = "no " + script.string();
      return;
    }
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("python3", "python3", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* stream = ::fdopen(out[0], "r");
    char line[256] = {};
    if (stream && std::fgets(line, sizeof line, stream)) {
      std::smatch match;
      const std::string text(line);
      if (std::regex_search(text, match, std::regex("listening http://127\\.0\\.0\\.1:(\\d+)"))) {
        port_ = std::stoi(match[1]);
      }
    }
    if (stream) std::fclose(stream);
    if (port_ == 0) problem_ = "the mock did not start (python3 missing?)";
  }
  ~MockProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& problem() const { return problem_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string problem_;
};

}  // namespace brevano::test
