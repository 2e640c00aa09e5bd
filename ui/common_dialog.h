#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

namespace tarvimo {

// Turns a filter of "description|pattern" pairs (patterns joined by ";") into Qt's name
// filters, one "description (patterns)" entry per pair.
QStringList nameFiltersFrom(const QString& filter);

// The window's file-open dialog: set its Filter, call ShowOpen, then read FileName.
class CommonDialog : public QObject {
    Q_OBJECT

public:
    // The dialog opens modal over the given window.
    explicit CommonDialog(QWidget* window);

    // The filter as last set, in "description|pattern" form.
    QString Filter() const { return m_filter; }

    // Sets the files the dialog lists, in "description|pattern" form.
    void setFilter(const QString& filter);

    // Shows the modal open dialog and returns when the user has picked an existing file
    // (FileName becomes its full path) or cancelled (FileName stays as it was).
    void ShowOpen();

    // The full path of the file last picked; empty until one is.
    QString FileName() const { return m_fileName; }

private:
    QWidget* m_window;
    QString m_filter;
    QString m_fileName;
};

} // namespace tarvimo
