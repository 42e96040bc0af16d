#pragma once

#include <QString>

namespace kantorel {

// The user's desktop folder followed by the path separator: the output
// folder of a first start.
QString DesktopFolder();

}  // namespace kantorel
