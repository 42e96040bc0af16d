#include "ui/plain_frame_style.h"

#include <QPainter>
#include <QStyleOptionGroupBox>
#include <algorithm>

namespace kantorel::ui {

void PlainFrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
  const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
  if (control != CC_GroupBox || !box || !(box->subControls & SC_GroupBoxFrame) ||
      (box->features & QStyleOptionFrame::Flat)) {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    return;
  }
  // The title (and check box, if any) as the style draws them ...
  QStyleOptionGroupBox rest(*box);
  rest.subControls &= ~SC_GroupBoxFrame;
  QProxyStyle::drawComplexControl(control, &rest, painter, widget);

  // ... and the outline from just below the title, placed where the usual
  // frame has it, with nothing filled in.
  QRect frame = subControlRect(CC_GroupBox, box, SC_GroupBoxFrame, widget);
  frame.setLeft(frame.left() + 1);
  if (!box->text.isEmpty() || (box->subControls & SC_GroupBoxCheckBox)) {
    const QRect title = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
    frame.setTop(std::max(frame.top(), title.bottom() + 2));
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(box->palette.color(QPalette::Window).darker(112));
  painter->setBrush(Qt::NoBrush);
  painter->drawRoundedRect(frame.adjusted(0, 0, -1, -1), 2, 2);
  painter->restore();
}

}  // namespace kantorel::ui
