#pragma once

#include "common/prompts.h"
#include "ui/surroundings.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

// The small shell and file utilities that start-up and the splash window
// share. The ones that need widgets (centring a window, the skin) live with
// the window.
namespace kantorel {

// The user's desktop folder followed by the path separator: the output
// folder of a first start.
QString DesktopFolder();

// Whether `path` names something that is there, a file or a folder. Never
// fails and shows nothing: a bad path, a missing one or one that cannot be
// reached is simply not there.
bool FileExists(const QString& path) noexcept;

// Where a window of `window` size sits when centred on a screen with the
// geometry `screen`. A window larger than the screen gets a position left
// of or above the screen's origin.
QPoint CenteredTopLeft(const QRect& screen, const QSize& window);

// The number from 1 to 100 that a random fraction 0 <= r < 1 draws.
int DrawnNumber(double fraction);

// About one start in a hundred, opens the maker's home page: seeds the
// random fractions with the time of day, draws one number from 1 to 100 and
// opens the page when it is 7. Returns at once either way.
void OpenHomePageAtRandom(Surroundings& surroundings, Prompts& opener);

// The skin file beside the program, "x/o.cjs", when it is there as an
// ordinary file (not a folder, not hidden); empty text otherwise.
QString SkinFilePath(const QString& programFolder);

}  // namespace kantorel
