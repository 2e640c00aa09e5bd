#include "path_drops.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

namespace tarvimo {

namespace {

class PathDropFilter : public QObject {
public:
    PathDropFilter(QLineEdit* box, DroppedPath kind) : QObject(box), m_box(box), m_kind(kind)
    {
        m_box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (takenPath(drag).isEmpty()) {
                return false;
            }
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString path = takenPath(drop);
            if (path.isEmpty()) {
                return false;
            }
            // Typed over the whole text: the box's undo and its edit signal work as usual.
            m_box->selectAll();
            m_box->insert(path);
            drop->accept();
            return true;
        }
        default:
            return false;
        }
    }

private:
    // The path the box takes from the drop, which it then takes as a copy or a link (a file
    // manager told that its file was moved would delete it); empty when it takes none.
    QString takenPath(QDropEvent* drop) const
    {
        if (m_box->isReadOnly()) {
            return {};
        }
        const Qt::DropActions offered = drop->possibleActions();
        const Qt::DropAction action = (offered & Qt::CopyAction) != 0   ? Qt::CopyAction
                                      : (offered & Qt::LinkAction) != 0 ? Qt::LinkAction
                                                                        : Qt::IgnoreAction;
        if (action == Qt::IgnoreAction) {
            return {};
        }
        QString path = droppedPath(drop->mimeData(), m_kind);
        if (!path.isEmpty()) {
            drop->setDropAction(action);
        }
        return path;
    }

    QLineEdit* m_box;
    DroppedPath m_kind;
};

} // namespace

QString droppedPath(const QMimeData* data, DroppedPath kind)
{
    if (data == nullptr || !data->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.constFirst().isLocalFile()) {
        return {};
    }
    const QString path = QDir::cleanPath(urls.constFirst().toLocalFile());
    const QFileInfo info(path);
    const bool fits = kind == DroppedPath::File ? info.isFile() : info.isDir();
    return fits ? path : QString();
}

void takePathDrops(QLineEdit* box, DroppedPath kind)
{
    new PathDropFilter(box, kind);
}

} // namespace tarvimo
