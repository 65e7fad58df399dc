// Texts longer than their place are cut at the end with "…", the whole text in the tooltip: the
// start of a message says what it is about ("Получение данных по ЛиАЗ-5256 - ЕК 301 16").
#pragma once

#include <QString>

class QAbstractItemView;
class QLabel;

namespace kp::ui {

// Shows `text` in the label, cut at its end to the label's width (again whenever the label is
// resized); the tooltip holds the whole text when it was cut.
void setElidedText(QLabel *label, const QString &text);
// The whole text last given to setElidedText.
QString fullText(const QLabel *label);

// The cells and column captions of a grid or tree: cut at their end, and a cell or caption that
// was cut shows its whole text as a tooltip.
void showCutTextsInToolTips(QAbstractItemView *view);

} // namespace kp::ui
