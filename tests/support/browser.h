#pragma once

#include <QString>
#include <QStringList>

// Debian's Chromium, run headless on written pages as a user's browser would
// open them from the disk.
namespace kantorel::test {

// The browser's program; empty when it is not installed.
QString ChromiumProgram();

// The options of a headless run in a window of `width` x `height` with a
// profile of its own in `profile`, nothing fetched from the network, one
// pixel a CSS pixel.
QStringList HeadlessChromium(const QString& profile, int width, int height);

}  // namespace kantorel::test
