#pragma once

#include "base/registry.h"

#include <QString>
#include <functional>
#include <memory>

/// One application-side service registration: its name and how to register it.
struct ServiceRegistration {
    QString name;
    std::function<void()> registerService;
};

/// Runs the registrations in order. A failed one is written to the log and the rest still run.
/// Returns the names that failed.
QStringList registerServicesInOrder(const QList<ServiceRegistration>& registrations);

/// The application-side parts of the file-locations service, the preferences store and the URL opener,
/// in that order. Each uses what the host registered, or the Qt default where the host left it out.
QList<ServiceRegistration> applicationServiceRegistrations();

/// The entry point: registers the application-side services, sets up fonts and trust, and creates the
/// shared state registry (with no replaced entries) in which the root layout runs.
std::unique_ptr<Registry> startApplication();
