#pragma once

#include "common/settings_store.h"
#include "support/fake_surroundings.h"
#include "support/scripted_prompts.h"
#include "ui/form1.h"

#include <QWidget>

// A main window with scripted prompts, a settings store of its own and
// surroundings of its own (an empty program folder, a clock that moves only
// while events are handled, no home page).
namespace kantorel::test {

struct WindowFixture {
  TemporarySettings location;
  ScriptedPrompts prompts;
  SettingsStore store;
  FakeSurroundings surroundings;
  ui::Form1 form{prompts, store, surroundings};

  template <typename T = QWidget>
  T* control(const char* name) {
    auto* found = form.findChild<T*>(QString::fromLatin1(name));
    if (!found && QString::fromLatin1(name) == u"Form1")
      found = qobject_cast<T*>(&form);
    return found;
  }
};

}  // namespace kantorel::test
