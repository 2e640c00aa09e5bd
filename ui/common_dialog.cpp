#include "common_dialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QWidget>

namespace tarvimo {

namespace {

// The open dialog's list as it comes, but for its sizes and dates: Qt writes those in the
// system's locale, which follows LANG, and the program speaks Chinese whatever LANG says.
class LocalizedFileDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        // The file system model's columns: name, size, type, date modified.
        constexpr int sizeColumn = 1;
        constexpr int dateColumn = 3;
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr ||
            (index.column() != sizeColumn && index.column() != dateColumn)) {
            return QIdentityProxyModel::data(index, role);
        }
        const QModelIndex entry = mapToSource(index);
        const QLocale locale;
        if (index.column() == dateColumn) {
            return locale.toString(files->lastModified(entry), QLocale::ShortFormat);
        }
        // A folder's size is left blank, as Qt leaves it.
        return files->isDir(entry) ? QString() : locale.formattedDataSize(files->size(entry));
    }
};

} // namespace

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
    dialog.setProxyModel(new LocalizedFileDetails(&dialog));
    const QStringList filters = nameFiltersFrom(m_filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        m_fileName = dialog.selectedFiles().constFirst();
    }
}

} // namespace tarvimo
