#include "source_dialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QWidget>

namespace tarvimo {

namespace {

// The open dialog's list as it comes, but for its sizes and dates: Qt writes those in the
// system's locale, which follows LANG, and the program speaks Chinese whatever LANG says. And
// for the type of a text file: Qt reads it from the system's file types, whose Chinese Debian 13
// keeps apart from the files Qt reads, so the program's own translation holds it too.
class LocalizedFileDetails : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        // The file system model's columns: name, size, type, date modified.
        constexpr int sizeColumn = 1;
        constexpr int typeColumn = 2;
        constexpr int dateColumn = 3;
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files != nullptr && index.column() == typeColumn) {
            const QString type = QIdentityProxyModel::data(index, role).toString();
            return QCoreApplication::translate("FileTypes", qUtf8Printable(type));
        }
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

QString askForSourceFile(QWidget* window)
{
    // Qt's own dialog rather than the desktop's, so it speaks the window's Chinese everywhere.
    QFileDialog dialog(window);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The description already shows its pattern; Qt would show it a second time.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setProxyModel(new LocalizedFileDetails(&dialog));
    dialog.setNameFilter(QStringLiteral("文本文件(*.txt) (*.txt)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace tarvimo
