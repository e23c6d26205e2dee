#pragma once
// OpenSSH's sshd as a test server: a folder under /tmp holding a host key,
// a second host key ("other/host"), a user key with the passphrase
// "my phrase" (authorised), the known-hosts line of the host key
// ("known_hosts"), one naming the other key for the same address
// ("changed"), the host key's MD5 as ssh-keygen -l -E md5 prints it without
// colons ("md5"); sshd on a free loopback port with keys only and
// internal-sftp, its log in "log".
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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
    port = free_loopback_port();
    const std::string address = "[127.0.0.1]:" + std::to_string(port);
    const std::string script =
        "set -e; cd " + shell_quoted(root) + "; mkdir -p home other; " + setup + "; "
        "ssh-keygen -q -t ed25519 -N '' -f host; ssh-keygen -q -t ed25519 -N '' -f other/host; "
        "ssh-keygen -q -t ed25519 -N 'my phrase' -f user; cp user.pub authorized_keys; "
        "printf '" + address + " %s\\n' \"$(cut -d' ' -f1,2 host.pub)\" > known_hosts; "
        "printf '" + address + " %s\\n' \"$(cut -d' ' -f1,2 other/host.pub)\" > changed; "
        "ssh-keygen -l -E md5 -f host.pub | awk '{print $2}' | sed 's/^MD5://; s/://g' > md5; echo ok";
    if (command_output("bash -c " + shell_quoted(script) + " 2>&1 | tail -1") != "ok\n") return false;
    const std::string config = "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + root +
                               "/host\nPidFile " + root + "/sshd.pid\nAuthorizedKeysFile " + root +
                               "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                               "PubkeyAuthentication yes\nSubsystem sftp internal-sftp\nUsePAM no\nStrictModes no\n"
                               "PermitRootLogin yes\n";
    command_output("printf '%s' " + shell_quoted(config) + " > " + shell_quoted(root + "/sshd_config"));
    pid = start_in_background("/usr/sbin/sshd -D -e -f " + shell_quoted(root + "/sshd_config"), root + "/log");
    return wait_for_port(port);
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
