// Debian's snmpd on a free loopback port (IPv4 and IPv6), with a configuration written into the
// test's sandbox, started by the test and stopped by its process id.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace snmptest {

// Runs the command through the shell and returns everything it writes to stdout. The exit status
// is ignored, and a failed popen gives an empty string.
inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

class Snmpd {
public:
    static constexpr const char* kPath = "/usr/sbin/snmpd";
    // Only checks that the binary exists and is executable.
    static bool available() { return access(kPath, X_OK) == 0; }

    // Communities "public" (read) and "private" (write) for 127.0.0.1 and ::1; SNMPv3 users
    // md5des (MD5/DES, read-write), shaaes (SHA/AES), authonly (SHA) and noauth; a writable
    // INTEGER at 1.3.6.1.4.1.99999.1.0 served by a pass script; sysLocation fixed (read-only).
    bool start(const std::string& dir) {
        // Writes the pass script and the configuration into dir, starts snmpd in a child process,
        // then waits until it answers a GET.
        dir_ = dir;
        std::string script = dir + "/pass.sh";
        // The script follows snmpd's pass protocol: -g and -n print the OID, its type and its
        // value, and -s stores the new value in the file. Until the first set the value reads as
        // 5, and a set of any other OID prints not-writable.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "F='" << dir << "/value'\n"
                                 "O=.1.3.6.1.4.1.99999.1.0\n"
                                 "case \"$1\" in\n"
                                 "-g) [ \"$2\" = \"$O\" ] && { echo $O; echo integer; cat \"$F\" 2>/dev/null || echo 5; } ;;\n"
                                 "-n) case \"$2\" in .1.3.6.1.4.1.99999|.1.3.6.1.4.1.99999.1) echo $O; echo integer; "
                                 "cat \"$F\" 2>/dev/null || echo 5 ;; esac ;;\n"
                                 "-s) [ \"$2\" = \"$O\" ] && echo \"$4\" > \"$F\" || echo not-writable ;;\n"
                                 "esac\n"
                                 "exit 0\n";
        // snmpd runs the script directly, so it must be executable.
        chmod(script.c_str(), 0755);
        std::string conf = dir + "/snmpd.conf";
        // "public" may only read and "private" may also write, each only from the loopback address
        // of its address family.
        std::ofstream(conf) << "rocommunity public 127.0.0.1\n"
                               "rocommunity6 public ::1\n"
                               "rwcommunity private 127.0.0.1\n"
                               "rwcommunity6 private ::1\n"
                               "sysName demo-mfp\n"
                               "sysContact admin@example.test\n"
                               "sysLocation Lab 3\n"
                               "createUser md5des MD5 \"md5despass\" DES \"md5desprivpass\"\n"
                               "createUser shaaes SHA \"shaaespass\" AES \"shaaesprivpass\"\n"
                               "createUser authonly SHA \"authonlypass\"\n"
                               "createUser noauth\n"
                               "rwuser md5des priv\n"
                               "rouser shaaes priv\n"
                               "rouser authonly auth\n"
                               "rouser noauth noauth\n"
                               "pass .1.3.6.1.4.1.99999 " << script << "\n";
        // free_port closes its socket before returning, so the number is only a port that was free
        // a moment ago.
        port = free_port();
        std::string pidfile = dir + "/snmpd.pid";
        std::string endpoints = "udp:127.0.0.1:" + std::to_string(port) + ",udp6:[::1]:" + std::to_string(port);
        pid_ = fork();
        // In the child, stdout and stderr go to /dev/null, and SNMP_PERSISTENT_DIR points into the
        // sandbox so snmpd keeps its persistent state there.
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
            // -f keeps snmpd in the foreground, so pid_ is snmpd itself and stop() signals the
            // right process. -C skips the default configuration files, so only conf is read.
            execl(kPath, "snmpd", "-f", "-Lo", "-C", "-c", conf.c_str(), "-p", pidfile.c_str(), endpoints.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if exec fails; the probe then never succeeds and start returns false.
            _exit(127);
        }
        if (pid_ < 0) return false;
        // Each probe waits 0.2 s with no retry, and 100 probes 50 ms apart give snmpd up to about
        // 100 × 0.25 = 25 seconds to answer.
        std::string probe = "snmpget -v1 -c public -t 0.2 -r 0 udp:127.0.0.1:" + std::to_string(port) +
                            " 1.3.6.1.2.1.1.5.0 >/dev/null 2>&1";
        for (int i = 0; i < 100; ++i) {
            if (std::system(probe.c_str()) == 0) return true;
            usleep(50000);
        }
        return false;
    }
    void stop() {
        // pid_ becomes -1 once the child is reaped, so a second stop(), such as the one in the
        // destructor, does nothing.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    ~Snmpd() { stop(); }

    // Set by start(); the IPv4 and the IPv6 endpoints both listen on it.
    int port = 0;

private:
    static int free_port() {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        close(s);
        return ntohs(a.sin_port);
    }
    std::string dir_;
    pid_t pid_ = -1;
};

}  // namespace snmptest
