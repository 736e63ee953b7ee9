// Test support: "openssl s_server" as a TLS peer on 127.0.0.1.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vcharvest::testing {

// "openssl s_server -www" with the given certificate and key on a free loopback port; killed and
// reaped by the destructor.
class TlsServer {
 public:
  TlsServer(const std::filesystem::path& cert, const std::filesystem::path& key) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.c_str(), "-key",
             key.c_str(), "-www", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    output_ = out[0];
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The server names its port on a line "ACCEPT 127.0.0.1:<port>" once it listens.
    std::string text;
    auto started = [&text] {
      std::size_t accept = text.find("ACCEPT ");
      return accept != std::string::npos && text.find('\n', accept) != std::string::npos;
    };
    while (!started()) {
      pollfd fd{output_, POLLIN, 0};
      char data[256];
      ssize_t got = poll(&fd, 1, 30000) == 1 ? read(output_, data, sizeof data) : -1;
      if (got <= 0) {
        Stop();
        throw std::runtime_error("openssl s_server did not start: " + text);
      }
      text.append(data, static_cast<std::size_t>(got));
    }
    std::size_t colon = text.find(':', text.find("ACCEPT "));
    port_ = std::stoi(text.substr(colon + 1));
  }

  ~TlsServer() { Stop(); }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (output_ >= 0) close(output_);
    output_ = -1;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};

}  // namespace vcharvest::testing
