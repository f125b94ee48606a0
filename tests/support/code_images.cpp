/*
 * Makes barcode pictures for tests by running the external zint program and centring its output on
 * a white frame.
 */
#include "code_images.h"

#include <QDebug>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

QImage renderWithZint(const QStringList& arguments) {
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString file = dir.filePath(QStringLiteral("code.png"));
    QProcess zint;
    zint.start(QStringLiteral("zint"), QStringList{QStringLiteral("--scale=3"), QStringLiteral("--notext"),
                                                   QStringLiteral("-o"), file} +
                                           arguments);
    // Also covers a program that did not start and one still running after 30 seconds.
    if (!zint.waitForFinished(30000) || zint.exitStatus() != QProcess::NormalExit || zint.exitCode() != 0) {
        qWarning().noquote() << "zint failed:" << arguments.join(u' ') << zint.readAllStandardError();
        return {};
    }
    // Loaded here, before the temporary directory and its file are deleted on return.
    return QImage(file);
}

QImage frameWithCode(const QImage& code, QSize size) {
    QImage frame(size, QImage::Format_RGB32);
    frame.fill(Qt::white);
    if (!code.isNull()) {
        QPainter painter(&frame);
        // A 100 by 100 code on 1280 by 720 lands at 590, 310.
        painter.drawImage((size.width() - code.width()) / 2, (size.height() - code.height()) / 2, code);
    }
    return frame;
}
