/*
 * Connects a controller to the registry of its app scope, once; without a scope it stays
 * unattached.
 */
#include "screen_controller.h"

#include "app_scope.h"

ScreenController::ScreenController(QObject* parent)
    : QObject(parent) {}

ScreenController::~ScreenController() = default;

void ScreenController::componentComplete() {
    if (AppScope* scope = AppScope::of(this))
        attachTo(scope->registry());
}

void ScreenController::attachTo(Registry& registry) {
    if (m_registry)
        return;
    // Set before attach runs, so that registry() already answers inside it.
    m_registry = &registry;
    attach(registry);
}
