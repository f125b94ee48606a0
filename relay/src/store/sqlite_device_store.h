#pragma once

#include "store/device_store.h"

#include <filesystem>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace quill::relay {

/// The embedded device store: one SQLite file in WAL mode, shared by the relay's threads under a mutex.
class SqliteDeviceStore final : public DeviceStore {
public:
    /// Opens or creates the database and its schema. Throws std::runtime_error naming the problem.
    explicit SqliteDeviceStore(const std::filesystem::path& path);
    ~SqliteDeviceStore() override;

    boost::asio::awaitable<void> addDevice(DeviceRecord device) override;
    boost::asio::awaitable<std::optional<std::string>> authenticate(TokenHash tokenHash,
                                                                    std::int64_t nowMs) override;
    boost::asio::awaitable<void> markSeen(std::string uid, std::int64_t nowMs) override;

private:
    struct Statement;
    void execute(const char* sql);
    [[noreturn]] void fail(const char* what);

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    std::unique_ptr<Statement> m_insert;
    std::unique_ptr<Statement> m_findByHash;
    std::unique_ptr<Statement> m_touch;
};

} // namespace quill::relay
