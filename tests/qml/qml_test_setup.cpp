// Set-up of the Qt Quick tests: in-memory platform services and a registry whose connection holder
// is driven by the tests through QmlTestSupport.
#include "accessibility_probe.h"
#include "camera_test_support.h"
#include "qml_test_support.h"

#include <QQmlEngine>
#include <QtQuickTest>

class QmlTestSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable() {
        QmlTestSupport::prepareProcess();
        // Test helpers live only in this runner, so they are registered here rather than in a module.
        qmlRegisterSingletonType<QmlTestSupport>("QuillpostTest", 1, 0, "QmlTestSupport",
                                                 &QmlTestSupport::create);
        qmlRegisterSingletonType<AccessibilityProbe>("QuillpostTest", 1, 0, "AccessibilityProbe",
                                                     &AccessibilityProbe::create);
        CameraTestSupport::install();
        qmlRegisterSingletonType<CameraTestSupport>("QuillpostTest", 1, 0, "CameraTestSupport",
                                                    &CameraTestSupport::create);
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral(QUICK_TEST_SOURCE_DIR));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(quillpost, QmlTestSetup)
#include "qml_test_setup.moc"
