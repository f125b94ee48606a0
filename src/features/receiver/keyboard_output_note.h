#pragma once

#include "app/screen_controller.h"
#include "keypress_sim/key_injector.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// The note under the output settings, naming the way keyboard output takes on this system (XTest, or in
/// a Wayland session the desktop's portal or the compositor's virtual keyboard), found out from the
/// injector without asking the user.
class KeyboardOutputNote : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)

public:
    explicit KeyboardOutputNote(QObject* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }

    /// The note for a keyboard path.
    [[nodiscard]] static QString textFor(KeyboardPath path);

Q_SIGNALS:
    void textChanged();

protected:
    void attach(Registry& registry) override;

private:
    QCoro::Task<void> findPath(std::shared_ptr<KeyInjector> injector);

    QString m_text;
};
