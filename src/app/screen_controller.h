#pragma once

#include "base/registry.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

/// Base of the controllers that hold a screen's behaviour. A screen creates its controller in QML; once
/// the screen is complete the controller takes its services from the registry of the screen's app scope,
/// once (`attach`). Tests create a controller in C++ and hand it a registry with `attachTo`.
///
/// Work a controller starts keeps running after its screen is gone; what it does to the screen afterwards
/// is guarded with an ObjectGuard on the controller.
class ScreenController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)

public:
    explicit ScreenController(QObject* parent = nullptr);
    ~ScreenController() override;

    void classBegin() override {}
    void componentComplete() override;

    /// Takes the services from `registry` (tests; QML screens attach on completion). Only the first call
    /// attaches.
    void attachTo(Registry& registry);
    [[nodiscard]] bool isAttached() const { return m_registry != nullptr; }

protected:
    /// Reads or watches what the screen needs. Called once, with the registry the controller then keeps.
    virtual void attach(Registry& registry) = 0;
    /// The registry given to `attachTo`, or null before.
    [[nodiscard]] Registry* registry() const { return m_registry; }

private:
    Registry* m_registry = nullptr;
};
