// Shared by the tests that run programs: the command-line host, nfcapd,
// nfdump, tshark. Temporary folders, a loopback UDP receiver, a collector
// process that is always stopped, CSV text and tshark's PDML of IPFIX.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace tool_test {

namespace fs = std::filesystem;

inline bool have(const char *tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Standard output of a shell command.
inline std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "ipfix-test-XXXXXX").string();
        if (mkdtemp(t.data())) path = t;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

inline std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep)) out.push_back(item);
    if (!s.empty() && s.back() == sep && sep != '\n') out.push_back("");
    return out;
}

inline std::string trim(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// `attr="..."` of one PDML line, or "" when absent.
inline std::string attr(const std::string &line, const char *name) {
    std::string key = std::string(" ") + name + "=\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return line.substr(at, line.find('"', at) - at);
}

// What tshark's IPFIX dissector shows in PDML (`tshark -T pdml`), in order.
struct TsharkFlow {
    std::map<std::string, std::string> fields;  // cflow.* name -> shown values, " | " between
    std::map<int, std::string> enterprise;      // element number -> value hex
};
struct TsharkIpfix {
    std::vector<TsharkFlow> flows;
    // Records of options data sets (the RFC 5610 type records), by what
    // tshark shows of each ("Flow 6 [TUN_TYPE]": "TUN_TYPE").
    std::vector<std::string> type_records;
    size_t data_sets = 0;      // sets with an id of 256 or more
    size_t with_template = 0;  // data sets tshark matched to a template
    std::set<std::string> pens;  // enterprise numbers of template fields
    // An enterprise entry whose element number could not be read; the walk
    // stops there.
    std::string error;
};
inline TsharkIpfix tshark_ipfix(const std::string &pdml) {
    TsharkIpfix out;
    bool in_flow = false, in_options_template = false, in_options_data = false;
    std::set<std::string> options_templates;  // their ids
    std::istringstream in(pdml);
    std::string line;
    while (std::getline(in, line)) {
        std::string name = attr(line, "name"), show = attr(line, "show");
        if (line.find("<packet>") != std::string::npos || show.rfind("Set ", 0) == 0) {
            in_flow = false;
            in_options_template = show.find("(Options Template)") != std::string::npos;
            in_options_data = false;
        }
        if (name.empty() && show.rfind("Flow ", 0) == 0 && in_options_data) {
            size_t open = show.find('['), close = show.rfind(']');
            out.type_records.push_back(open == std::string::npos || close < open
                                           ? show
                                           : show.substr(open + 1, close - open - 1));
        } else if (name.empty() && show.rfind("Flow ", 0) == 0) {
            out.flows.emplace_back();
            in_flow = true;
        } else if (name == "cflow.template_id" && in_options_template) {
            options_templates.insert(show);
        } else if (name == "cflow.flowset_id" && std::stoi(show) >= 256) {
            in_options_data = options_templates.count(show) != 0;
            ++out.data_sets;
        } else if (name == "cflow.template_frame") {
            ++out.with_template;
        } else if (name == "cflow.template_ipfix_field_pen") {
            out.pens.insert(show);
        } else if (in_flow && name == "cflow.enterprise_private_entry") {
            std::string shown = attr(line, "showname");
            size_t type = shown.find(") Type ");
            if (type == std::string::npos) {
                out.error = "enterprise entry without a type: " + shown;
                return out;
            }
            out.flows.back().enterprise[std::stoi(shown.substr(type + 7))] = attr(line, "value");
        } else if (in_flow && name.rfind("cflow.", 0) == 0) {
            std::string &v = out.flows.back().fields[name];
            v += (v.empty() ? "" : " | ") + show;  // in record order
        }
    }
    return out;
}

// Rows of a CSV text with a header line (no quoted cells), by column name.
using Row = std::map<std::string, std::string>;
inline std::vector<Row> csv_rows(const std::string &text, std::vector<std::string> *header = nullptr) {
    std::vector<Row> rows;
    std::vector<std::string> lines = split(text, '\n');
    if (lines.empty()) return rows;
    std::vector<std::string> head = split(lines[0], ',');
    if (header) *header = head;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        std::vector<std::string> cells = split(lines[i], ',');
        Row row;
        for (size_t c = 0; c < head.size() && c < cells.size(); ++c) row[head[c]] = cells[c];
        rows.push_back(row);
    }
    return rows;
}

// A child process, ended (SIGTERM, then SIGKILL) when this goes away.
struct Process {
    pid_t pid = -1;
    int status = -1;  // exit status once waited for; -1 for a signal or a timeout
    Process() = default;
    Process(const Process &) = delete;
    ~Process() { stop(); }

    // Starts argv[0] (looked up in PATH) with stdout and stderr to files,
    // and standard input from `in_file`.
    bool start(const std::vector<std::string> &args, const std::string &out_file,
               const std::string &err_file, const std::string &in_file = "/dev/null") {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in_file.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char *> argv;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid = -1;
        return rc == 0;
    }
    // Waits at most `limit`; a process still running then is killed.
    bool wait(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (pid > 0) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                pid = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// A program run to its end (at most 60 s), with what it printed.
struct Ran {
    int status = -1;
    std::string out, err;
};
inline Ran run_program(const std::vector<std::string> &args, const fs::path &dir,
                       const std::string &in_file = "/dev/null") {
    Ran r;
    std::string out = (dir / "run.out").string(), err = (dir / "run.err").string();
    Process p;
    if (!p.start(args, out, err, in_file)) return r;
    p.wait(std::chrono::seconds(60));
    r.status = p.status;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// A UDP socket bound to a free port of the IPv4 or IPv6 loopback.
struct UdpReceiver {
    int fd = -1;
    uint16_t port = 0;
    bool created = false;  // socket() worked (the bind may still have failed)
    explicit UdpReceiver(int family = AF_INET) {
        fd = socket(family, SOCK_DGRAM, 0);
        if (fd < 0) return;
        created = true;
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto *sa = reinterpret_cast<sockaddr_in *>(&ss);
            sa->sin_family = AF_INET;
            sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *sa;
        } else {
            auto *sa = reinterpret_cast<sockaddr_in6 *>(&ss);
            sa->sin6_family = AF_INET6;
            sa->sin6_addr = in6addr_loopback;
            len = sizeof *sa;
        }
        // Room for every datagram of a test run until it is read.
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
    }
    ~UdpReceiver() {
        if (fd >= 0) close(fd);
    }
    bool ok() const { return fd >= 0; }
    // Every datagram that arrives until none has come for `quiet`.
    std::vector<std::vector<uint8_t>> drain(int quiet_ms = 200) {
        std::vector<std::vector<uint8_t>> got;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, quiet_ms) == 1) {
            uint8_t buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.emplace_back(buf, buf + n);
        }
        return got;
    }
};

// A free UDP port of 127.0.0.1 (free when asked: the caller binds it soon).
inline uint16_t free_udp_port() {
    UdpReceiver r;
    return r.port;
}

inline bool port_taken(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    bool taken = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

// nfcapd on 127.0.0.1:port writing into `dir`; empty when it did not bind.
// stop() makes it close its file; the file is then the one nfdump reads.
struct Nfcapd {
    Process process;
    fs::path dir, log;
    uint16_t port = 0;
    std::string start(const fs::path &base) {
        dir = base / "flows";
        log = base / "nfcapd.log";
        fs::create_directory(dir);
        port = free_udp_port();
        std::string p = std::to_string(port);
        if (!process.start({"nfcapd", "-b", "127.0.0.1", "-p", p, "-w", dir.string(), "-t", "3600"},
                           log.string(), log.string() + ".err"))
            return "cannot start nfcapd";
        for (int i = 0; i < 100; ++i) {
            if (port_taken(port)) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "nfcapd did not bind 127.0.0.1:" + p;
    }
    // Stops the collector (after a moment to read its socket) and returns
    // the file it closed, or "" when there is none.
    std::string stop_and_file() {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        process.stop();
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("nfcapd.2", 0) == 0) return e.path().string();
        return "";
    }
    std::string log_text() const { return read_file(log.string()) + read_file(log.string() + ".err"); }
};

}  // namespace tool_test
