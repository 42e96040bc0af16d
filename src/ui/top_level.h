#pragma once

#include "common/message_box.h"

#include <functional>

namespace kantorel::ui {

// The program's top level for handlers that trap nothing themselves: a
// failure escaping `handler` is shown with its description in a box titled
// with the product title, and the program carries on with its next event.
// Nothing that the handler did before it failed is undone. A handler cut
// short because the program is ending just ends.
void RunUntrapped(MessageBox& box, const std::function<void()>& handler);

}  // namespace kantorel::ui
