#pragma once

#include <QImage>
#include <QSize>
#include <QStringList>

/// A barcode rendered by zint, the real encoder, from its command-line arguments (for example
/// {"-b", "58", "-d", "text"}); a null image when zint fails. The image has zint's quiet zones.
[[nodiscard]] QImage renderWithZint(const QStringList& arguments);

/// The code centred on a white frame of `size`, as a camera sees a code held in front of it. A null code
/// gives an empty frame.
[[nodiscard]] QImage frameWithCode(const QImage& code, QSize size = QSize(1280, 720));
