#include "common_dialog.h"

#include <QFileDialog>
#include <QWidget>

namespace tarvimo {

QStringList nameFiltersFrom(const QString& filter)
{
    QStringList qtFilters;
    const QStringList fields = filter.split(u'|');
    // A description left without a pattern names no files, so it is left out.
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        const QStringList patterns = fields.at(i + 1).split(u';', Qt::SkipEmptyParts);
        qtFilters.append(fields.at(i) + QStringLiteral(" (") + patterns.join(u' ') + u')');
    }
    return qtFilters;
}

CommonDialog::CommonDialog(QWidget* window) : QObject(window), m_window(window) {}

void CommonDialog::setFilter(const QString& filter)
{
    m_filter = filter;
}

void CommonDialog::ShowOpen()
{
    // Qt's own dialog rather than the desktop's, so it speaks the window's Chinese everywhere.
    QFileDialog dialog(m_window);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The description already shows its patterns; Qt would show them a second time.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = nameFiltersFrom(m_filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        m_fileName = dialog.selectedFiles().constFirst();
    }
}

} // namespace tarvimo
