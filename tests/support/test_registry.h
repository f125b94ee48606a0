#pragma once

#include "base/registry.h"
#include "core/providers/connection_state.h"

#include <QString>
#include <memory>

class MemoryPreferencesStore;

/// Registers in-memory platform services (preferences, URL opener that records links) for a test.
struct TestPlatform {
    std::shared_ptr<MemoryPreferencesStore> preferences;
    /// Every link the URL opener was asked to open.
    std::shared_ptr<QStringList> openedLinks;
    /// Whether the URL opener reports success.
    std::shared_ptr<bool> urlOpenerSucceeds;

    static TestPlatform install();
};

/// A connection snapshot for layout tests.
ConnectionState connectionStateFor(const QString& phase, const QString& uid = {},
                                   const QString& policyStatus = QStringLiteral("supported"));
