/*
 * Keeps devices in an SQLite file through three statements prepared once and reused. Every
 * operation takes m_mutex, binds values to a statement, steps it and lets Statement::Use reset it
 * on the way out. The work is done directly in the coroutine, so the calling thread blocks until
 * SQLite answers. No operation suspends while holding the mutex, which must be released by the
 * thread that locked it.
 */
#include "store/sqlite_device_store.h"

#include <sqlite3.h>
#include <stdexcept>

namespace quill::relay {

/// A prepared statement that is reset after each use.
struct SqliteDeviceStore::Statement {
    Statement(sqlite3* db, const char* sql) {
        // PERSISTENT tells SQLite that the statement will be kept for long. After a failed prepare
        // handle is null, so nothing needs finalizing.
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &handle, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("cannot prepare statement: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    /// Resets the statement when the step that used it is over, whatever the outcome.
    struct Use {
        sqlite3_stmt* handle;
        // Runs during a throw as well. Without the reset a statement could keep its read or write
        // transaction open; clearing the bindings drops pointers to buffers that are about to
        // disappear.
        ~Use() {
            sqlite3_reset(handle);
            sqlite3_clear_bindings(handle);
        }
    };

    sqlite3_stmt* handle = nullptr;
};

SqliteDeviceStore::SqliteDeviceStore(const std::filesystem::path& path) {
    // NOMUTEX turns off SQLite's own locking of the connection, so m_mutex has to cover every use
    // of m_db and its statements.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed.
        // The reason is copied first because closing frees it.
        const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw std::runtime_error("cannot open database " + path.string() + ": " + reason);
    }
    try {
        // Waits up to 5 seconds for a lock held by another connection before giving up. Set first,
        // so it also covers the switch to WAL and the creation of the table.
        sqlite3_busy_timeout(m_db, 5000);
        execute("PRAGMA journal_mode=WAL");
        // In WAL mode NORMAL never corrupts the file; a power cut may lose the newest registrations, whose
        // installations then get authentication_failed and register again.
        execute("PRAGMA synchronous=NORMAL");
        execute("CREATE TABLE IF NOT EXISTS devices ("
                " uid TEXT PRIMARY KEY NOT NULL,"
                " token_hash BLOB NOT NULL UNIQUE,"
                " created_at_ms INTEGER NOT NULL,"
                " last_seen_at_ms INTEGER NOT NULL)");
        m_insert = std::make_unique<Statement>(
            m_db,
            "INSERT INTO devices (uid, token_hash, created_at_ms, last_seen_at_ms) VALUES (?, ?, ?, ?)");
        m_findByHash = std::make_unique<Statement>(m_db, "SELECT uid FROM devices WHERE token_hash = ?");
        m_touch = std::make_unique<Statement>(m_db, "UPDATE devices SET last_seen_at_ms = ? WHERE uid = ?");
    } catch (...) {
        // The destructor does not run when the constructor throws, so the cleanup is repeated
        // here. Statements go before the connection: sqlite3_close refuses to close one that still
        // has any.
        m_insert.reset();
        m_findByHash.reset();
        m_touch.reset();
        sqlite3_close(m_db);
        throw;
    }
}

SqliteDeviceStore::~SqliteDeviceStore() {
    // Reset by hand because members are destroyed after this body, too late for sqlite3_close.
    m_insert.reset();
    m_findByHash.reset();
    m_touch.reset();
    sqlite3_close(m_db);
}

void SqliteDeviceStore::execute(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error ? error : "unknown error";
        // The message was allocated by SQLite and must go back through sqlite3_free; it is copied
        // before that.
        sqlite3_free(error);
        throw std::runtime_error(std::string("database statement failed: ") + reason);
    }
}

void SqliteDeviceStore::fail(const char* what) {
    // Reads the connection's latest error, so call it straight after the failing step, before
    // another SQLite call replaces the message.
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(m_db));
}

boost::asio::awaitable<void> SqliteDeviceStore::addDevice(DeviceRecord device) {
    const std::lock_guard lock(m_mutex);
    const Statement::Use use{m_insert->handle};
    // SQLITE_STATIC makes SQLite keep the pointer without copying. device lives in the coroutine
    // frame and outlasts use, which clears the bindings.
    sqlite3_bind_text(use.handle, 1, device.uid.data(), static_cast<int>(device.uid.size()), SQLITE_STATIC);
    sqlite3_bind_blob(use.handle, 2, device.tokenHash.data(), static_cast<int>(device.tokenHash.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(use.handle, 3, device.createdAtMs);
    sqlite3_bind_int64(use.handle, 4, device.lastSeenAtMs);
    // A UID or token hash already in the table breaks a uniqueness rule and ends up here too.
    if (sqlite3_step(use.handle) != SQLITE_DONE) {
        fail("cannot store a device");
    }
    co_return;
}

boost::asio::awaitable<std::optional<std::string>> SqliteDeviceStore::authenticate(TokenHash tokenHash,
                                                                                   std::int64_t nowMs) {
    const std::lock_guard lock(m_mutex);
    // Declared outside the block because it carries the UID from the lookup to the update, after
    // the lookup statement has been reset.
    std::optional<std::string> uid;
    {
        const Statement::Use use{m_findByHash->handle};
        sqlite3_bind_blob(use.handle, 1, tokenHash.data(), static_cast<int>(tokenHash.size()), SQLITE_STATIC);
        const int step = sqlite3_step(use.handle);
        if (step == SQLITE_ROW) {
            // The column text is valid only until the statement is reset, so it is copied inside
            // this block.
            uid.emplace(reinterpret_cast<const char*>(sqlite3_column_text(use.handle, 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(use.handle, 0)));
        } else if (step != SQLITE_DONE) {
            fail("cannot look up a device");
        }
    }
    // An unknown token skips the update and returns nullopt. Both statements run under the same
    // lock, so no other call on this store comes between them.
    if (uid) {
        const Statement::Use use{m_touch->handle};
        sqlite3_bind_int64(use.handle, 1, nowMs);
        sqlite3_bind_text(use.handle, 2, uid->data(), static_cast<int>(uid->size()), SQLITE_STATIC);
        if (sqlite3_step(use.handle) != SQLITE_DONE) {
            fail("cannot update a device");
        }
    }
    co_return uid;
}

boost::asio::awaitable<void> SqliteDeviceStore::markSeen(std::string uid, std::int64_t nowMs) {
    const std::lock_guard lock(m_mutex);
    const Statement::Use use{m_touch->handle};
    sqlite3_bind_int64(use.handle, 1, nowMs);
    sqlite3_bind_text(use.handle, 2, uid.data(), static_cast<int>(uid.size()), SQLITE_STATIC);
    // An unknown UID changes no row and still gives SQLITE_DONE, so it is not an error.
    if (sqlite3_step(use.handle) != SQLITE_DONE) {
        fail("cannot update a device");
    }
    co_return;
}

} // namespace quill::relay
