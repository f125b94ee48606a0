/*
 * Remembers which sender and message id pairs were taken in, up to a fixed capacity, and keeps
 * them across runs in a JSON file. A set of joined keys answers lookups while a queue holds the
 * same pairs oldest first, so both must change together. The constructor loads the file; later
 * additions mark the state dirty and start a timer, whose write can be brought forward by `flush`.
 */
#include "taken_message_ids.h"

#include "base/json.h"
#include "platform/file_locations.h"
#include "platform/platform_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcTakenIds, "quillpost.receiver.taken")

namespace {
constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
const QString fileName = QStringLiteral("receiver_taken_message_ids_v1.json");
} // namespace

TakenMessageIds::TakenMessageIds(QString path, int capacity, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_capacity(std::max(capacity, 1)) {
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(writeDelayMs);
    connect(&m_writeTimer, &QTimer::timeout, this, &TakenMessageIds::write);
    // A pair taken in must be on disk before a normal quit ends the process.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TakenMessageIds::flush);
    load();
}

TakenMessageIds::~TakenMessageIds() {
    flush();
}

// The sender is compared without regard to case but the id exactly: "AB" with "x1" is the same
// pair as "ab" with "x1", yet differs from "ab" with "X1".
QString TakenMessageIds::keyOf(const QString& from, const QString& id) {
    // A UID holds no line break, so the joined text names one pair.
    return from.toLower() + QLatin1Char('\n') + id;
}

bool TakenMessageIds::contains(const QString& from, const QString& id) const {
    return m_keys.contains(keyOf(from, id));
}

void TakenMessageIds::remember(const QString& from, const QString& id) {
    const QString key = keyOf(from, id);
    // A repeated pair keeps its old place in the queue. With capacity 2, remembering A, B, A and
    // then C drops A, not B.
    if (m_keys.contains(key))
        return;
    m_keys.insert(key);
    m_order.push_back({from, id});
    while (int(m_order.size()) > m_capacity) {
        m_keys.remove(keyOf(m_order.front().from, m_order.front().id));
        m_order.pop_front();
    }
    if (m_path.isEmpty())
        return;
    m_isDirty = true;
    // A running timer is not restarted, so a steady stream of new pairs cannot keep postponing the
    // write; pairs added meanwhile go out with it.
    if (!m_writeTimer.isActive())
        m_writeTimer.start();
}

void TakenMessageIds::flush() {
    // Stopping the timer first avoids a second write of the same state later.
    m_writeTimer.stop();
    if (m_isDirty)
        write();
}

void TakenMessageIds::load() {
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcTakenIds).noquote() << "cannot read" << m_path << ":" << file.errorString();
        return;
    }
    // Checked before `readAll`, so an oversized file is not pulled into memory.
    if (file.size() > maxFileSize) {
        qCWarning(lcTakenIds).noquote() << m_path << "is too large to be ours; starting empty";
        return;
    }
    Json stored;
    try {
        stored = parseJsonUtf8(file.readAll());
    } catch (const std::exception&) {
        qCWarning(lcTakenIds).noquote() << m_path << "is damaged; starting empty";
        return;
    }
    if (!stored.is_array())
        return;
    // Pairs of two texts, oldest first; anything else in the list is skipped.
    for (const Json& element : stored) {
        if (!element.is_array() || element.size() != 2 || !element[0].is_string() || !element[1].is_string())
            continue;
        const QString from = fromStdString(element[0].get<std::string>());
        const QString id = fromStdString(element[1].get<std::string>());
        const QString key = keyOf(from, id);
        // Skipping duplicates keeps one queue entry per key; otherwise evicting the older copy
        // would remove the key while the newer copy was still queued.
        if (from.isEmpty() || id.isEmpty() || m_keys.contains(key))
            continue;
        m_keys.insert(key);
        m_order.push_back({from, id});
    }
    // The file may hold more pairs than the present capacity: five pairs with capacity 3 lose the
    // first two. The state is not marked dirty, so the file stays as it is until a new pair is
    // written.
    while (int(m_order.size()) > m_capacity) {
        m_keys.remove(keyOf(m_order.front().from, m_order.front().id));
        m_order.pop_front();
    }
}

void TakenMessageIds::write() {
    if (m_path.isEmpty())
        return;
    m_isDirty = false;
    Json pairs = Json::array();
    for (const Pair& pair : m_order)
        pairs.push_back(Json::array({toStdString(pair.from), toStdString(pair.id)}));

    const QFileInfo info(m_path);
    // The steps below stop at the first failure. Without a successful `commit`, QSaveFile leaves
    // the previous file in place.
    QSaveFile file(m_path);
    // Written whole or not at all, owner-only from its first byte.
    const bool written = QDir().mkpath(info.absolutePath()) && file.open(QIODevice::WriteOnly) &&
                         file.setPermissions(ownerOnly) && file.write(compactJsonBytes(pairs)) >= 0 &&
                         file.commit();
    if (!written) {
        // Known for this run all the same; the next change tries again.
        m_isDirty = true;
        qCWarning(lcTakenIds).noquote() << "cannot write" << m_path << ":" << file.errorString();
    }
}

const Provider<TakenMessageIds> takenMessageIdsProvider{
    QStringLiteral("takenMessageIdsProvider"), [](ProviderRef&) {
        const auto locations =
            PlatformServices::find<FileLocations>(QString::fromLatin1(ServiceName::fileLocations));
        // Without a known data folder the path is empty, which turns loading and writing off:
        // pairs are then remembered in memory only.
        const QString folder = locations ? locations->applicationDataDirectory() : QString();
        return std::make_shared<TakenMessageIds>(folder.isEmpty() ? QString()
                                                                  : folder + QLatin1Char('/') + fileName);
    }};
