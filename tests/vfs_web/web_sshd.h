#pragma once
// OpenSSH's sshd as a test server: a folder under /tmp holding a host key,
// a second host key ("other/host"), a user key with the passphrase
// "my phrase" (authorised), the known-hosts line of the host key
// ("known_hosts"), one naming the other key for the same address
// ("changed"), the host key's MD5 as ssh-keygen -l -E md5 prints it without
// colons ("md5"); sshd on a free loopback port with keys only and
// internal-sftp, its log in "log".
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "web_test_util.h"

namespace web_test {

struct SshdServer {
  std::string root;
  int port = 0;
  int pid = 0;
  // Not empty when sshd cannot run here: what is missing.
  std::string missing;

  // A fresh folder with the keys, the shell commands of setup run in it
  // first (under set -e); then sshd started. False when it could not start.
  bool start(const std::string& prefix, const std::string& setup) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return false;
    root = name.data();
    if (access("/usr/sbin/sshd", X_OK) != 0 || command_output("command -v ssh-keygen").empty()) {
      missing = "openssh-server or openssh-client";
      return false;
    }
    // sshd insists on its privilege separation folder, which only root makes.
    if (access("/run/sshd", F_OK) != 0 && (getuid() != 0 || mkdir("/run/sshd", 0755) != 0)) {
      missing = "/run/sshd (made by root)";
      return false;
    }
    // The keys are made once; the port is chosen again when another
    // process took the one picked before sshd could bind it (a free port
    // is only free until someone binds it, and a listener that is not ours
    // would answer with another host key).
    const std::string keys =
        "set -e; cd " + shell_quoted(root) + "; mkdir -p home other; " + setup + "; "
        "ssh-keygen -q -t ed25519 -N '' -f host; ssh-keygen -q -t ed25519 -N '' -f other/host; "
        "ssh-keygen -q -t ed25519 -N 'my phrase' -f user; cp user.pub authorized_keys; "
        "ssh-keygen -l -E md5 -f host.pub | awk '{print $2}' | sed 's/^MD5://; s/://g' > md5; echo ok";
    if (command_output("bash -c " + shell_quoted(keys) + " 2>&1 | tail -1") != "ok\n") return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = free_loopback_port();
      const std::string address = "[127.0.0.1]:" + std::to_string(port);
      const std::string hosts =
          "set -e; cd " + shell_quoted(root) + "; "
          "printf '" + address + " %s\\n' \"$(cut -d' ' -f1,2 host.pub)\" > known_hosts; "
          "printf '" + address + " %s\\n' \"$(cut -d' ' -f1,2 other/host.pub)\" > changed; echo ok";
      if (command_output("bash -c " + shell_quoted(hosts) + " 2>&1 | tail -1") != "ok\n") return false;
      const std::string config = "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + root +
                                 "/host\nPidFile " + root + "/sshd.pid\nAuthorizedKeysFile " + root +
                                 "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                 "PubkeyAuthentication yes\nSubsystem sftp internal-sftp\nUsePAM no\nStrictModes no\n"
                                 "PermitRootLogin yes\n";
      command_output("printf '%s' " + shell_quoted(config) + " > " + shell_quoted(root + "/sshd_config"));
      const std::string log = root + "/log";
      pid = start_in_background("/usr/sbin/sshd -D -e -f " + shell_quoted(root + "/sshd_config"), log);
      // sshd says when it listens, or that it could not bind.
      const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port) + ".";
      for (int wait = 0; wait < 200; ++wait) {
        const std::string said = command_output("cat " + shell_quoted(log) + " 2>/dev/null");
        if (said.find(listening) != std::string::npos) return connects(port);
        if (said.find("Bind to port") != std::string::npos || said.find("Cannot bind") != std::string::npos ||
            kill(pid, 0) != 0)
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (pid > 0) kill(pid, SIGTERM);
      pid = 0;
    }
    return false;
  }
  // Ends the server and removes the folder.
  void stop() {
    if (pid > 0) kill(pid, SIGTERM);
    if (!root.empty()) command_output("rm -rf " + shell_quoted(root));
  }
  // The user the tests log in as.
  static std::string user() {
    std::string name = command_output("id -un");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  // An ssh-agent on a socket in the folder holding a new authorised key
  // ("agent_key"): its pid, or 0.
  int start_agent(const std::string& socket) const {
    const std::string started = command_output(
        "cd " + shell_quoted(root) +
        " && ssh-keygen -q -t ed25519 -N '' -f agent_key && cat agent_key.pub >> authorized_keys"
        " && ssh-agent -a " + shell_quoted(socket) + " -s | sed -n 's/^SSH_AGENT_PID=\\([0-9]*\\).*/\\1/p'");
    const int agent = std::atoi(started.c_str());
    if (agent <= 0) return 0;
    int status = -1;
    command_output("SSH_AUTH_SOCK=" + shell_quoted(socket) + " ssh-add -q " + shell_quoted(root + "/agent_key") +
                       " 2>&1",
                   &status);
    return status == 0 ? agent : 0;
  }
};

}  // namespace web_test
