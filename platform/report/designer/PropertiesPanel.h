// The properties of what is selected: an editor for every field of the selected objects (with
// several selected, the fields they share; a field whose values differ shows empty), of the
// band picked by its caption, or of the page when nothing is picked. Every edit is one undo
// step. A text naming something unknown is marked at once with the message preparation gives.
#pragma once

#include "platform/report/designer/DesignDocument.h"

#include <QWidget>
#include <functional>

class QFormLayout;
class QLabel;

namespace kp::report {

class PropertiesPanel : public QWidget {
    Q_OBJECT
public:
    PropertiesPanel(DesignDocument &doc, QWidget *parent = nullptr);

    // The registered datasets and variables: dataset choices, field lists and the checks.
    void setData(const DataRegistry *registry);
    // The editor of a field by its object name ("text", "left", "paper"), for tests.
    QWidget *editor(const QString &field) const;
    // The check's message under the text, empty when the text is sound.
    QString problem() const;

private:
    void rebuild();
    void addObjectFields();
    void addBandFields();
    void addPageFields();
    QWidget *number(const QString &field, const QString &label, double value, bool same,
                    std::function<void(double)> apply, double min = 0, double max = 10000);
    QWidget *flag(const QString &field, const QString &label, bool value, bool same,
                  std::function<void(bool)> apply);
    QWidget *line(const QString &field, const QString &label, const QString &value, bool same,
                  std::function<void(const QString &)> apply);
    QWidget *colour(const QString &field, const QString &label, const QColor &value, bool same,
                    bool allowNone, std::function<void(const QColor &)> apply);
    QWidget *choice(const QString &field, const QString &label, const QStringList &items,
                    int current, std::function<void(int)> apply);
    QWidget *datasetChoice(const QString &field, const QString &label, const QString &value,
                           bool allowNone, std::function<void(const QString &)> apply);
    QWidget *button(const QString &field, const QString &label, const QString &text,
                    std::function<void()> onClick);
    void add(const QString &label, QWidget *editor);
    void checkText(const QString &text);

    DesignDocument &doc_;
    const DataRegistry *data_ = nullptr;
    QFormLayout *form_;
    QLabel *heading_;
    QLabel *problem_ = nullptr;
    bool applying_ = false;
};

} // namespace kp::report
