#pragma once

#include <QProxyStyle>

namespace kantorel::ui {

// The application's style for the window's frames, except that a frame is
// only its outline: some styles tint the panel inside it, where the frames
// are to show their own background colour (white, or the skin's colour).
class PlainFrameStyle final : public QProxyStyle {
public:
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
};

}  // namespace kantorel::ui
