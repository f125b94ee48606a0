/*
 * Answers questions about running processes from Linux's /proc: which process of a tree listens on
 * a TCP port, how much memory a process has resident, and what it is called. For the port, the
 * kernel's socket tables first give the inodes of the listening sockets, and then the tree below
 * the root is searched for a process with a descriptor on one of them. Nothing is kept between
 * calls, so each answer describes that moment.
 */
#include "bench_process.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace {

/// Inodes of the sockets listening on `port` (IPv4 and IPv6 tables of the kernel).
std::vector<std::string> listeningInodes(std::uint16_t port) {
    std::vector<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line); // the heading
        while (std::getline(file, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) { // 0A: LISTEN
                continue;
            }
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
                // Spelled exactly like the link target of a socket under /proc/PID/fd, so holdsAny
                // can compare plain strings.
                inodes.push_back("socket:[" + inode + "]");
            }
        }
    }
    return inodes;
}

// False for a process that is gone or whose fd directory cannot be read, because the error ends
// the loop before its first step.
bool holdsAny(pid_t pid, const std::vector<std::string>& targets) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        // Kept apart from the loop's error: a descriptor closed since the listing skips one entry
        // and does not end the search.
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(it->path(), linkError).string();
        for (const auto& wanted : targets) {
            if (!linkError && target == wanted) {
                return true;
            }
        }
    }
    return false;
}

/// `pid` and its descendants, the process first.
void collectTree(pid_t pid, std::vector<pid_t>& tree) {
    // Parents come before their children, so listeningProcess picks the ancestor when both hold
    // the same inherited socket.
    tree.push_back(pid);
    std::error_code error;
    // A child may have been started by any thread of the process.
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && it != end; it.increment(error)) {
        std::ifstream children(it->path() / "children");
        for (pid_t child = 0; children >> child;) {
            collectTree(child, tree);
        }
    }
}

} // namespace

pid_t listeningProcess(pid_t root, std::uint16_t port) {
    const auto inodes = listeningInodes(port);
    if (inodes.empty()) {
        return root;
    }
    std::vector<pid_t> tree;
    collectTree(root, tree);
    for (const auto pid : tree) {
        if (holdsAny(pid, inodes)) {
            return pid;
        }
    }
    return root;
}

std::size_t processResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            // The kernel counts in units of 1024 bytes: 2048 here becomes 2097152.
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        // Drops the rest of the line so that the next read starts at a key again.
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

std::string processName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}
