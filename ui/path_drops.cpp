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
            if (!takes(drag)) {
                return false;
            }
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!takes(drop)) {
                return false;
            }
            // Typed over the whole text: the box's undo and its edit signal work as usual.
            m_box->selectAll();
            m_box->insert(droppedPath(drop->mimeData(), m_kind));
            drop->accept();
            return true;
        }
        default:
            return false;
        }
    }

private:
    // Only a copy or a link: a file manager told that its file was moved would delete it.
    bool takes(QDropEvent* drop) const
    {
        if (m_box->isReadOnly() || droppedPath(drop->mimeData(), m_kind).isEmpty()) {
            return false;
        }
        if ((drop->possibleActions() & Qt::CopyAction) != 0) {
            drop->setDropAction(Qt::CopyAction);
            return true;
        }
        if ((drop->possibleActions() & Qt::LinkAction) != 0) {
            drop->setDropAction(Qt::LinkAction);
            return true;
        }
        return false;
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
