#pragma once

#include <QString>

namespace kantorel {

// Styles and answers of the modal message boxes the program shows.
namespace box_style {
inline constexpr int kOkOnly = 0;
inline constexpr int kYesNo = 4;
inline constexpr int kExclamation = 48;
}  // namespace box_style

namespace box_answer {
inline constexpr int kOk = 1;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
}  // namespace box_answer

// Shows a modal message box and returns the button the user chose. The window
// shows a real box; the command line prints; tests answer from a script.
class MessageBox {
public:
  virtual ~MessageBox() = default;
  virtual int showMessage(const QString& text, int style, const QString& title) = 0;
};

// Message texts keep the line breaks the boxes were designed with (CR LF, and
// a lone CR); on screen and in a terminal each of them is one line break.
QString DisplayText(const QString& message);

}  // namespace kantorel
