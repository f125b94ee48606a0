/*
 * Answers the admin paths from a state object passed in by the caller: liveness, readiness with
 * its reasons, and metrics in the Prometheus text format. The method is checked first, then the
 * path, and each answer goes through one builder that sets the headers and the length. The metrics
 * page is written by a small class that remembers the current family, so a family must be opened
 * before its samples. Process figures are read afresh for each metrics page.
 */
#include "server/admin_pages.h"

#include <boost/beast/http/verb.hpp>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace quill::relay {

namespace http = boost::beast::http;

namespace {

/// Writes one metric family: its help, its type and its samples.
class MetricsWriter {
public:
    // Starts a family; samples written after it carry this name until the next call.
    void family(std::string_view name, std::string_view type, std::string_view help) {
        m_name = name;
        m_out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    }
    // Labels arrive already formatted and quoted, and nothing is escaped here. In the family
    // quill_relay_connections, the value 2 with state="authenticated" gives
    // quill_relay_connections{state="authenticated"} 2.
    template <class Value> void sample(const Value& value, std::string_view labels = {}) {
        m_out << m_name;
        if (!labels.empty()) {
            m_out << '{' << labels << '}';
        }
        m_out << ' ' << value << '\n';
    }
    template <class Value>
    void one(std::string_view name, std::string_view type, std::string_view help, const Value& value) {
        family(name, type, help);
        sample(value);
    }
    // Writes a sample for each code, zeros included, so a series exists before its first event. It
    // opens no family itself, which lets a caller put other samples in the same one.
    void byCode(const CodeCounters& counters, std::string_view label) {
        for (std::size_t i = 0; i < CodeCounters::codes.size(); ++i) {
            sample(counters.value(i), std::string(label) + "=\"" + std::string(CodeCounters::codes[i]) + '"');
        }
    }
    [[nodiscard]] std::string text() const { return m_out.str(); }

private:
    std::ostringstream m_out;
    // A view, not a copy: the name passed to family must live until its last sample. The callers
    // here pass string literals.
    std::string_view m_name;
};

struct ProcessStats {
    double cpuSeconds = 0;
    double residentBytes = 0;
    double virtualBytes = 0;
};

/// From /proc/self/stat, one short read (the unit's ProcSubset=pid keeps it visible); zeros where it cannot
/// be read.
ProcessStats processStats() {
    ProcessStats stats;
    std::ifstream statFile("/proc/self/stat");
    std::string line;
    // If the file cannot be opened the line stays empty, no ')' is found and the zeros are
    // returned.
    std::getline(statFile, line);
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    if (const auto end = line.rfind(')'); end != std::string::npos) {
        // Skips the ')' and the space after it, so the first token is field 3. In "12 (a (b) c) S
        // 1", the last ')' follows c and reading starts at S.
        std::istringstream fields(line.substr(end + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0, vsize = 0;
        long long rss = 0;
        // Fields 3 to 24 of proc(5); the ones wanted are 14, 15, 23 and 24.
        for (int number = 3; number <= 24 && fields >> field; ++number) {
            // Fields are read as text because field 3 is a letter; only the four wanted ones are
            // converted.
            if (number == 14) {
                utime = std::stoull(field);
            } else if (number == 15) {
                stime = std::stoull(field);
            } else if (number == 23) {
                vsize = std::stoull(field);
            } else if (number == 24) {
                rss = std::stoll(field);
            }
        }
        // CPU times are in clock ticks: at 100 ticks a second, utime 250 and stime 50 make 3
        // seconds.
        const auto ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        stats.cpuSeconds = static_cast<double>(utime + stime) / ticks;
        stats.virtualBytes = static_cast<double>(vsize);
        // Resident size is counted in pages, unlike the virtual size, which is already in bytes.
        // With 4096-byte pages, 1000 pages are 4096000 bytes.
        stats.residentBytes = static_cast<double>(rss) * static_cast<double>(sysconf(_SC_PAGESIZE));
    }
    return stats;
}

HttpResponse textResponse(const HttpRequest& request, http::status status, std::string_view contentType,
                          std::string body) {
    HttpResponse response{status, request.version()};
    response.set(http::field::server, "quill_relay");
    response.set(http::field::content_type, contentType);
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Sets Content-Length from the full body, so it must run before the body is cleared for HEAD.
    // A HEAD answer then announces the length that GET would send.
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        response.body().clear();
    }
    return response;
}

} // namespace

std::string metricsText(const AdminState& state) {
    const auto& m = state.metrics;
    MetricsWriter out;
    // Loaded once, so both samples below use the same number.
    const auto authenticated = m.authenticated.load(std::memory_order_relaxed);
    out.family("quill_relay_connections", "gauge",
               "Connections now: handshaking from accepting until the device is known, then authenticated.");
    // The two counts are taken at different moments and may disagree. With 5 open and 6
    // authenticated the result is 0 rather than -1.
    out.sample(std::max<std::int64_t>(state.openConnections - authenticated, 0), "state=\"handshaking\"");
    out.sample(authenticated, "state=\"authenticated\"");
    out.one("quill_relay_messages_relayed_total", "counter",
            "relay.send messages taken for a receiver, on this node or another.", m.messagesRelayed.value());
    out.one("quill_relay_messages_delivered_total", "counter",
            "relay.delivered receipts told to senders connected here.", m.messagesDelivered.value());
    out.family("quill_relay_refused_total", "counter", "relay.error answers to clients, by error code.");
    out.byCode(m.refused, "code");
    out.one("quill_relay_received_bytes_total", "counter", "WebSocket bytes read from clients, inside TLS.",
            m.bytesReceived.value());
    out.one("quill_relay_sent_bytes_total", "counter",
            "WebSocket data frames written to clients, inside TLS.", m.bytesSent.value());
    out.one("quill_relay_registrations_total", "counter", "New devices registered.", m.registrations.value());
    out.one("quill_relay_registrations_limited_total", "counter",
            "Registrations refused by the registration limit.", m.registrationsLimited.value());
    out.one("quill_relay_queue_overloads_total", "counter",
            "Frames refused because their connection's write queue was full.", m.queueOverloads.value());
    out.one("quill_relay_cluster_forwards_total", "counter",
            "Messages handed to another node of the cluster.", m.clusterForwards.value());
    out.family("quill_relay_cluster_outcomes_total", "counter",
               "Outcomes of messages handed to another node: delivered, or the error code.");
    // Successes have a counter of their own and are written beside the error codes under the same
    // label, so the family adds up to all recorded outcomes.
    out.sample(m.clusterDelivered.value(), "outcome=\"delivered\"");
    out.byCode(m.clusterUndelivered, "outcome");
    out.one("quill_relay_store_up", "gauge", "Whether the device store answered its last statement.",
            state.storeReachable ? 1 : 0);
    // Without a cluster state the family is left out, so a relay on its own does not look like one
    // whose link is down.
    if (state.clusterUp) {
        out.one("quill_relay_cluster_up", "gauge", "Whether Redis can be reached, so other nodes too.",
                *state.clusterUp ? 1 : 0);
    }
    out.one("quill_relay_draining", "gauge", "Whether the relay is stopping.", state.draining ? 1 : 0);
    const auto process = processStats();
    out.one("process_cpu_seconds_total", "counter", "User and system CPU time spent, in seconds.",
            process.cpuSeconds);
    out.one("process_resident_memory_bytes", "gauge", "Resident memory, in bytes.", process.residentBytes);
    out.one("process_virtual_memory_bytes", "gauge", "Virtual memory, in bytes.", process.virtualBytes);
    // Added up rather than counted in /proc on each scrape: 12 at start and 300 connections give
    // 312.
    out.one(
        "process_open_fds", "gauge",
        "Open file descriptors: those open at start and the connections open now, as the relay counts them.",
        state.baseDescriptors + state.openConnections);
    // Starts at zero, so a failed getrlimit shows 0 and not a random value. rlim_cur is the soft
    // limit, the one the kernel enforces.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    out.one("process_max_fds", "gauge", "Limit of open file descriptors.", limit.rlim_cur);
    return out.text();
}

// Walks the whole descriptor folder, so its cost grows with the number open. Returns 0 if the
// folder cannot be opened.
std::int64_t countOpenDescriptors() {
    std::int64_t count = 0;
    if (DIR* descriptors = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(descriptors)) {
            // Adds 1 for each entry except "." and "..".
            count += entry->d_name[0] != '.';
        }
        closedir(descriptors);
        // With descriptors 0, 1 and 2 open, the folder's own makes four entries, and the result is
        // 3.
        --count; // the one reading the folder
    }
    return count;
}

HttpResponse answerAdminRequest(const HttpRequest& request, const AdminState& state) {
    constexpr std::string_view plain = "text/plain; charset=utf-8";
    // Comes before the path check, so a POST to an unknown path gets 405, not 404. The Allow
    // header tells the client which methods work.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        auto response = textResponse(request, http::status::method_not_allowed, plain, "GET only\n");
        response.set(http::field::allow, "GET, HEAD");
        return response;
    }
    const auto path = requestPath(request.target());
    // Looks at no state: it answers ok even while the store is unreachable or the relay is
    // draining.
    if (path == "/healthz") {
        return textResponse(request, http::status::ok, plain, "ok\n");
    }
    if (path == "/readyz") {
        // Gathers all the reasons instead of stopping at the first, one a line; an empty string
        // means ready.
        std::string reasons;
        if (!state.storeReachable) {
            reasons += "store unreachable\n";
        }
        // True only when the optional holds false. Writing !state.clusterUp would instead test for
        // a missing value, and make a relay without a cluster unready.
        if (state.clusterUp == false) {
            reasons += "cluster link down\n";
        }
        if (state.draining) {
            reasons += "draining\n";
        }
        return reasons.empty()
                   ? textResponse(request, http::status::ok, plain, "ready\n")
                   : textResponse(request, http::status::service_unavailable, plain, std::move(reasons));
    }
    if (path == "/metrics") {
        return textResponse(request, http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
                            metricsText(state));
    }
    return textResponse(request, http::status::not_found, plain, "not found\n");
}

} // namespace quill::relay
