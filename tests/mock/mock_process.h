// The loopback LLM mock (llm_mock.py) as a child process of a C++ test or
// benchmark: started on an ephemeral port, stopped with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

namespace brevano::test {

class MockProcess {
 public:
  MockProcess() {
    // The script is looked up beside this header through __FILE__, so the source tree must exist
    // at the path that was compiled in; the working directory does not matter.
    const auto script = std::filesystem::path(__FILE__).parent_path() / "llm_mock.py";
    if (!std::filesystem::exists(script)) {
      problem_ = "no " + script.string();
      return;
    }
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // In the child, stdout is redirected into the pipe so the parent can read the mock's first
    // printed line. Exit code 127 means python3 could not be executed.
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execlp("python3", "python3", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Only the first line, up to 255 characters, is read. fgets blocks until the child writes a
    // newline or closes its stdout, so a child that exits early ends the wait with EOF.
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
  // The SIGTERM is followed by a blocking waitpid, so the child is reaped before the object is
  // gone.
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
  // Stays -1 when the constructor returns before forking, and the destructor then signals nothing.
  pid_t pid_ = -1;
  int port_ = 0;
  std::string problem_;
};

// One HTTP exchange with the mock's control API over a fresh connection.
inline nlohmann::json mock_control(int port, const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // An unreachable port yields a null JSON value instead of an exception.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  // A null body sends no payload and a Content-Length of 0.
  const std::string payload = body.is_null() ? "" : body.dump();
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                              "\r\n\r\n" + payload;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string response;
  char buffer[8192];
  // npos means the blank line after the headers has not arrived yet. Once it has, this holds the
  // header length plus the body length.
  size_t total = std::string::npos;
  for (;;) {
    if (total == std::string::npos) {
      if (const size_t end = response.find("\r\n\r\n"); end != std::string::npos) {
        std::string head = response.substr(0, end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = head.find("content-length:");
        // The head is lowercased so any capitalization of the header matches. For example, a
        // 120-byte head with "content-length: 17" gives 120 + 4 + 17 = 141. Without the header the
        // body counts as empty.
        total = end + 4 + (at == std::string::npos ? 0 : std::stoul(head.substr(at + 15)));
      }
    }
    if (total != std::string::npos && response.size() >= total) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A closed connection or a receive error ends the loop with whatever has arrived so far.
    if (n <= 0) break;
    response.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t end = response.find("\r\n\r\n");
  if (end == std::string::npos) return nullptr;
  // With exceptions disabled, a body that is not JSON, such as an empty one, yields a discarded
  // value instead of throwing.
  return nlohmann::json::parse(response.substr(end + 4), nullptr, false);
}

}  // namespace brevano::test
