#include "platform/ui/ElidedText.h"

#include <QEvent>
#include <QLabel>
#include <QVariant>

namespace kp::ui {

namespace {

const char kFullText[] = "kpFullText";

void elide(QLabel *label) {
    const QString text = label->property(kFullText).toString();
    const int width = label->contentsRect().width() - 2 * label->margin() - label->indent();
    const QString shown =
        width > 0 ? label->fontMetrics().elidedText(text, Qt::ElideRight, width) : text;
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

// Elides the label's text again when its width changes.
class Reflow : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
            elide(static_cast<QLabel *>(watched));
        return false;
    }
};

} // namespace

void setElidedText(QLabel *label, const QString &text) {
    if (!label->property(kFullText).isValid()) {
        label->installEventFilter(new Reflow(label));
        label->setWordWrap(false);
    }
    label->setProperty(kFullText, text);
    elide(label);
}

QString fullText(const QLabel *label) {
    const QVariant v = label->property(kFullText);
    return v.isValid() ? v.toString() : label->text();
}

} // namespace kp::ui
