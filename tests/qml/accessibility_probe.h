#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

class QQuickItem;

/// Looks at a screen as a screen reader does, through Qt's accessibility interfaces: which interactive
/// controls have no name, and whether the "Press" action of each button works.
class AccessibilityProbe : public QObject {
    Q_OBJECT

public:
    static AccessibilityProbe* create(QQmlEngine*, QJSEngine*) { return new AccessibilityProbe; }

    /// "role at x,y" for every visible interactive control under `root` whose accessible name is empty.
    Q_INVOKABLE QStringList unnamedControls(QQuickItem* root) const;
    /// The names of the visible, enabled buttons under `root`, in tree order.
    Q_INVOKABLE QStringList buttons(QQuickItem* root) const;
    /// Runs the "Press" action of the `index`th of `buttons(root)`; true when the button reported a click.
    Q_INVOKABLE bool press(QQuickItem* root, int index) const;
};
