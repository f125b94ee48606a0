#pragma once

#include "app/screen_controller.h"
#include "live_code_scanner.h"

#include <QStringList>
#include <memory>

/// What both camera pages share: the scanner they own (created when the page is complete, released when
/// it closes), the hand-over of a code, and the close control. A page closes once: `finished` tells the
/// opener whether a code came back; the opener then removes the page.
class CameraPageController : public ScreenController {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(LiveCodeScanner* scanner READ scanner NOTIFY scannerChanged)
    Q_PROPERTY(bool hasReturnedCode READ hasReturnedCode NOTIFY scannerChanged)

public:
    explicit CameraPageController(QObject* parent = nullptr);
    /// A page removed without closing releases its scanner all the same, without waiting.
    ~CameraPageController() override;

    /// The scanner in use; null while the camera is being recreated and after closing.
    [[nodiscard]] LiveCodeScanner* scanner() const { return m_scanner.get(); }
    [[nodiscard]] bool hasReturnedCode() const { return m_hasReturnedCode; }
    [[nodiscard]] bool isClosed() const { return m_closed; }

    /// The page's close control: closes without a code.
    Q_INVOKABLE void close();
    /// Called with each detection of the page's scanner.
    virtual void handleDetection(const CodeDetection& detection) = 0;

    /// The usable codes of a detection, in order: each raw text trimmed; codes without text, or with
    /// nothing but blanks, left out.
    [[nodiscard]] static QStringList usableTexts(const CodeDetection& detection);

Q_SIGNALS:
    void finished(bool hasCode, const QString& code);
    void scannerChanged();

protected:
    /// A scanner with these settings, reporting to `handleDetection`; an unavailable one when the
    /// platform has no camera code scanner.
    [[nodiscard]] std::unique_ptr<LiveCodeScanner> createScanner(const CodeScannerSettings& settings);
    /// Puts a scanner in place (null for none) and gives back the one it replaces.
    std::unique_ptr<LiveCodeScanner> replaceScanner(std::unique_ptr<LiveCodeScanner> scanner);
    /// Stops the scanner and closes the page with this code.
    void returnCode(const QString& code);
    /// What closing undoes: the page's timers (subclasses) and the scanner, released without waiting.
    virtual void teardown();

private:
    void closeWith(bool hasCode, const QString& code);

    std::unique_ptr<LiveCodeScanner> m_scanner;
    bool m_hasReturnedCode = false;
    bool m_closed = false;
};
