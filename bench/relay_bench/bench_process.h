#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

/// The process, among `root` and everything it started, that holds the socket listening on this TCP port
/// of the loopback: the relay itself when `root` is a wrapper script in front of it. `root` when none is
/// found (the relay not yet listening, or /proc not readable).
[[nodiscard]] pid_t listeningProcess(pid_t root, std::uint16_t port);

/// Resident memory of one process now, from /proc; 0 if it is gone.
[[nodiscard]] std::size_t processResidentBytes(pid_t pid);

/// The command name of a process (/proc/PID/comm), for the printout.
[[nodiscard]] std::string processName(pid_t pid);
