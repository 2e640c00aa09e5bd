#pragma once

#include "caption_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>

// Types text as a user would: plain ASCII on the keyboard, anything else committed by an input
// method, the way Chinese is entered.
inline void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
            continue;
        }
        QInputMethodEvent commit;
        commit.setCommitString(QString(c));
        QApplication::sendEvent(widget, &commit);
    }
}

// True when the folders where Qt keeps settings (the open dialog's among them), caches and
// run-time files all lie inside the test's own folder below TARVIMO_TEST_FOLDERS, never in the
// user's home. Every test that opens a dialog checks this first.
inline bool usesPrivateFolders()
{
    const QString own = QDir::cleanPath(QStringLiteral(TARVIMO_TEST_FOLDERS)) + u'/';
    for (const auto location :
         {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericCacheLocation,
          QStandardPaths::RuntimeLocation}) {
        if (!QDir::cleanPath(QStandardPaths::writableLocation(location)).startsWith(own)) {
            return false;
        }
    }
    return true;
}

// A message box as the user saw it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    qsizetype buttons = 0;
    QString okText;
    bool modal = false;
    QSize size;
    QSize screen;             // the room its screen offers
    QString statusWhileShown; // the window's Label5 while the box was up
};

// Answers every modal window that opens while it lives, from a timer inside the event loop
// that waits for it, as a user would: a message box by its OK button, the open dialog by the
// next of the given answers (an absolute file path to pick, or an empty text to cancel). A
// window handed to takeNext() goes to that action instead. Any other modal window, or an open
// dialog nobody gave an answer for, is unexpected and closed.
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(QStringList fileAnswers = {}) : m_answers(std::move(fileAnswers))
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, &ModalAnswerer::answer);
        poll->start(10);
    }

    // Hands the next modal window to act, if it is a T; otherwise it is unexpected.
    template <typename T> void takeNext(std::function<void(T*)> act)
    {
        m_actions.append([act = std::move(act)](QWidget* modal) {
            T* window = qobject_cast<T*>(modal);
            if (window == nullptr) {
                return false;
            }
            act(window);
            return true;
        });
    }

    QList<SeenBox> boxes;
    int dialogsAnswered = 0;
    int taken = 0;          // windows handed to a takeNext() action
    QStringList unexpected; // modal windows nobody expected, closed unanswered

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_handled || !modal->isVisible()) {
            return;
        }
        m_handled = modal;
        if (!m_actions.isEmpty()) {
            if (m_actions.takeFirst()(modal)) {
                ++taken;
            } else {
                closeUnexpected(modal);
            }
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            answerBox(box);
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr || m_answers.isEmpty()) {
            closeUnexpected(modal);
            return;
        }
        answerDialog(dialog, m_answers.takeFirst());
    }

    void answerBox(QMessageBox* box)
    {
        SeenBox seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        seen.buttons = box->buttons().size();
        seen.modal = box->isModal();
        seen.size = box->frameGeometry().size();
        seen.screen = box->screen()->availableGeometry().size();
        if (QWidget* owner = box->parentWidget()) {
            if (auto* status =
                    owner->window()->findChild<tarvimo::CaptionLabel*>(QStringLiteral("Label5"))) {
                seen.statusWhileShown = status->caption();
            }
        }
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (ok != nullptr) {
            seen.okText = ok->text();
        }
        boxes.append(seen);
        if (ok != nullptr) {
            ok->click();
        } else {
            box->close();
        }
    }

    void answerDialog(QFileDialog* dialog, const QString& answer)
    {
        ++dialogsAnswered;
        if (answer.isEmpty()) {
            dialog->reject();
            return;
        }
        // Go to the file's folder, type its name, press Open.
        dialog->setDirectory(QFileInfo(answer).path());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (name == nullptr || buttons == nullptr) {
            unexpected.append(QStringLiteral("open dialog without its name box or buttons"));
            dialog->reject();
            return;
        }
        typeText(name, QFileInfo(answer).fileName());
        buttons->button(QDialogButtonBox::Open)->click();
    }

    void closeUnexpected(QWidget* modal)
    {
        unexpected.append(QString::fromLatin1(modal->metaObject()->className()));
        modal->close();
    }

    QStringList m_answers;
    QList<std::function<bool(QWidget*)>> m_actions;
    QPointer<QWidget> m_handled;
};
