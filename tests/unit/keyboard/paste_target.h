#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <optional>

/// The window that keyboard output is typed into (keyboard_paste_target), in a process of its own.
class PasteTarget {
public:
    /// `environment` empty: this process's.
    explicit PasteTarget(QString program, QProcessEnvironment environment = {});
    ~PasteTarget();
    PasteTarget(const PasteTarget&) = delete;
    PasteTarget& operator=(const PasteTarget&) = delete;

    /// Starts the window and waits until its text field has the keyboard focus.
    bool start();
    /// The window's state: "line", "returns", "area", "focus" and "keys" (the text of each key press).
    std::optional<QJsonObject> state();

private:
    std::optional<QJsonObject> nextReport();

    QString m_program;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_buffer;
};
