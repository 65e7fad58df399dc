/*
 * Keeps a label's whole text in a dynamic property and cuts the shown text from it again whenever
 * needed; the first setElidedText call on a label installs a filter that repeats the cut on
 * resize, show and font change. For item views, a replacement delegate shows a cell's whole text
 * as a tooltip when the text's preferred width exceeds the cell. A filter on the header's viewport
 * does the same for column captions. Both consume the tooltip event and hide any tooltip when
 * nothing was cut.
 */
#include "platform/ui/ElidedText.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QTreeView>
#include <QVariant>
#include <algorithm>

namespace kp::ui {

namespace {

// Name of the property that holds the whole text; its presence also marks a label whose Reflow
// filter is already installed.
const char kFullText[] = "kpFullText";

void elide(QLabel *label) {
    const QString text = label->property(kFullText).toString();
    // Room for text is the contents width less the margin on both sides and any positive indent; a
    // negative indent counts as 0. E.g. 200 wide, margin 4, indent -1 gives 192.
    const int width =
        label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
    // A label not yet on the screen has no width of its own yet; it is cut when it is shown.
    const QString shown = label->isVisible() && width > 0
                              ? label->fontMetrics().elidedText(text, Qt::ElideRight, width)
                              : text;
    label->setText(shown);
    // The tooltip is empty when nothing was cut, so an uncut label shows none.
    label->setToolTip(shown == text ? QString() : text);
}

// Elides the label's text again when its width changes.
class Reflow : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
            event->type() == QEvent::FontChange)
            elide(static_cast<QLabel *>(watched));
        // Returning false lets the label handle the event as usual after the text is updated.
        return false;
    }
};

// A cell's tooltip: its own when the model gives one, else the whole text when it was cut.
class CutTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override {
        // Other events, invalid indexes and cells whose model supplies its own tooltip get the
        // default handling.
        if (event->type() != QEvent::ToolTip || !index.isValid() ||
            index.data(Qt::ToolTipRole).isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        // The text counts as cut when its preferred width is wider than the cell on screen; an
        // empty cell only hides any tooltip.
        if (sizeHint(option, index).width() > view->visualRect(index).width() && !text.isEmpty())
            QToolTip::showText(event->globalPos(), text, view);
        else
            QToolTip::hideText();
        // Both branches return true, so the base class adds no tooltip of its own.
        return true;
    }
};

// A caption's tooltip when the caption is wider than its column.
class CutCaptionTips : public QObject {
public:
    explicit CutCaptionTips(QHeaderView *header) : QObject(header), header_(header) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() != QEvent::ToolTip || !header_->model()) return false;
        auto *help = static_cast<QHelpEvent *>(event);
        const int section = header_->logicalIndexAt(help->pos());
        if (section < 0) return false;
        const QString text =
            header_->model()->headerData(section, header_->orientation()).toString();
        // Room is the section width minus 8; e.g. a 100-pixel section leaves 92 for the caption's
        // advance.
        const int room = header_->sectionSize(section) - 8;
        if (!text.isEmpty() && header_->fontMetrics().horizontalAdvance(text) > room)
            QToolTip::showText(help->globalPos(), text, header_);
        else
            QToolTip::hideText();
        return true;
    }

private:
    QHeaderView *header_;
};

} // namespace

void showCutTextsInToolTips(QAbstractItemView *view) {
    view->setTextElideMode(Qt::ElideRight);
    view->setItemDelegate(new CutTextDelegate(view));
    QHeaderView *header = nullptr;
    if (auto *table = qobject_cast<QTableView *>(view)) header = table->horizontalHeader();
    if (auto *tree = qobject_cast<QTreeView *>(view)) header = tree->header();
    if (header) {
        header->setTextElideMode(Qt::ElideRight);
        // The filter object is parented to the header, so it is deleted with it.
        header->viewport()->installEventFilter(new CutCaptionTips(header));
    }
}

void setElidedText(QLabel *label, const QString &text) {
    // Only the first call on a label installs the filter and turns word wrap off; later calls just
    // replace the stored text.
    if (!label->property(kFullText).isValid()) {
        label->installEventFilter(new Reflow(label));
        label->setWordWrap(false);
    }
    label->setProperty(kFullText, text);
    elide(label);
}

QString fullText(const QLabel *label) {
    const QVariant v = label->property(kFullText);
    // A label never given to setElidedText returns its plain text.
    return v.isValid() ? v.toString() : label->text();
}

} // namespace kp::ui
