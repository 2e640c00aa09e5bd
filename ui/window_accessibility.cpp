#include "window_accessibility.h"

#include "caption_label.h"
#include "drive_list.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>

namespace tarvimo {

namespace {

class CaptionAccessible : public QAccessibleWidget {
public:
    explicit CaptionAccessible(CaptionLabel* label) : QAccessibleWidget(label) {}

    QAccessible::Role role() const override
    {
        return label()->readsAsStatus() ? QAccessible::StatusBar : QAccessible::StaticText;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name) {
            return label()->spokenText();
        }
        return QAccessibleWidget::text(kind);
    }

    // The box a caption names sees the caption as its label through QLabel's buddy already;
    // this is the other direction.
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto found = QAccessibleWidget::relations(match);
        if ((match & QAccessible::Labelled) != 0 && label()->buddy() != nullptr) {
            if (QAccessibleInterface* named =
                    QAccessible::queryAccessibleInterface(label()->buddy())) {
                found.append({named, QAccessible::Labelled});
            }
        }
        return found;
    }

private:
    CaptionLabel* label() const { return static_cast<CaptionLabel*>(widget()); }
};

// On Linux Qt names a combo box by its current item, leaving the name of the list itself to a
// caption beside it; the drive list has no caption, so it carries its name and offers the
// drive as its value and its drop-down list as its one child, as Qt's own would.
class DriveListAccessible : public QAccessibleWidget {
public:
    explicit DriveListAccessible(DriveList* list) : QAccessibleWidget(list, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            return list()->currentText();
        }
        return QAccessibleWidget::text(kind);
    }

    int childCount() const override { return 1; }

    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child != nullptr && child->object() == list()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction()) {
            list()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    DriveList* list() const { return static_cast<DriveList*>(widget()); }
};

QAccessibleInterface* windowInterfaces(const QString& className, QObject* object)
{
    if (className == QLatin1String(DriveList::staticMetaObject.className())) {
        return new DriveListAccessible(static_cast<DriveList*>(object));
    }
    if (className == QLatin1String(CaptionLabel::staticMetaObject.className())) {
        return new CaptionAccessible(static_cast<CaptionLabel*>(object));
    }
    return nullptr;
}

} // namespace

void installWindowAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(windowInterfaces);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tarvimo
