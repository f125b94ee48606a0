/*
 * Walks a Qt Quick item tree and checks it through the accessibility interface: which controls
 * have no name, what the buttons are called, and whether a button reacts to its accessible press
 * action. Every query starts from collect(), so all of them see items in the same depth-first
 * order. An index into the result of buttons() is therefore the one press() expects, as long as
 * the tree has not changed in between.
 */
#include "accessibility_probe.h"

#include <QAccessible>
#include <QQuickItem>
#include <QSignalSpy>

namespace {
bool isInteractive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::Link:
        return true;
    default:
        return false;
    }
}

bool isShown(const QQuickItem* item) {
    return item->isVisible() && item->width() > 0 && item->height() > 0;
}

/// Visible items under `root`, depth first; hidden branches are left out.
void collect(QQuickItem* item, QList<QQuickItem*>& out) {
    // Only invisibility cuts a branch off. A visible 0x0 wrapper is still entered, since it may
    // hold an 80x30 button; callers apply the size check to each item themselves.
    if (!isShown(item) && !item->isVisible())
        return;
    out.append(item);
    for (QQuickItem* child : item->childItems())
        collect(child, out);
}

// The class is matched by name through the meta-object, so derived button types count too.
// Disabled buttons are left out and take up no index.
bool isButton(const QQuickItem* item) {
    return item->inherits("QQuickAbstractButton") && item->isEnabled() && isShown(item);
}

QList<QQuickItem*> buttonsUnder(QQuickItem* root) {
    QList<QQuickItem*> items;
    collect(root, items);
    QList<QQuickItem*> buttons;
    for (QQuickItem* item : items) {
        if (isButton(item))
            buttons.append(item);
    }
    return buttons;
}
} // namespace

QStringList AccessibilityProbe::unnamedControls(QQuickItem* root) const {
    QStringList unnamed;
    if (!root)
        return unnamed;
    QList<QQuickItem*> items;
    collect(root, items);
    for (QQuickItem* item : items) {
        // A page is announced by its title; it is not a control.
        if (!isShown(item) || item->inherits("QQuickPage"))
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        if (!accessible || !isInteractive(accessible->role()) || accessible->state().invisible)
            continue;
        // A name made only of spaces counts as missing.
        if (accessible->text(QAccessible::Name).trimmed().isEmpty()) {
            const QPointF at = item->mapToScene({0, 0});
            unnamed << QStringLiteral("%1 %2 at %3,%4")
                           .arg(QString::fromLatin1(item->metaObject()->className()))
                           .arg(accessible->role())
                           .arg(at.x())
                           .arg(at.y());
        }
    }
    return unnamed;
}

QStringList AccessibilityProbe::buttons(QQuickItem* root) const {
    QStringList names;
    if (!root)
        return names;
    for (QQuickItem* button : buttonsUnder(root)) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        // A button without an interface still adds an empty entry, which keeps the indices in step
        // with press().
        names << (accessible ? accessible->text(QAccessible::Name) : QString());
    }
    return names;
}

// Returns false for a null root, an index out of range or a button without a press action.
bool AccessibilityProbe::press(QQuickItem* root, int index) const {
    const QList<QQuickItem*> buttons = root ? buttonsUnder(root) : QList<QQuickItem*>();
    if (index < 0 || index >= buttons.size())
        return false;
    QQuickItem* button = buttons.at(index);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    QAccessibleActionInterface* actions = accessible ? accessible->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    // The spy must exist before the action runs. The signal is given as a string because the
    // static type here is only QQuickItem.
    QSignalSpy clicked(button, SIGNAL(clicked()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    return clicked.count() == 1;
}
