#pragma once

#include "caption_label.h"
#include "form1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QTimer>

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

// A message box as the user saw it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    qsizetype buttons = 0;
    bool modal = false;
    QSize size;
    QSize screen;             // the room its screen offers
    QString statusWhileShown; // Label5's text while the box was up
};

// Answers the modal windows the handlers open, from a timer inside the loop that waits for
// them, as a user would: a message box by its OK button, the open dialog by the next of the
// given answers (an absolute file path to pick, or an empty text to cancel). Any other modal
// window, or an open dialog nobody gave an answer for, is unexpected and closed.
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(tarvimo::Form1& form, QStringList fileAnswers = {})
        : m_form(form), m_answers(std::move(fileAnswers))
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, &ModalAnswerer::answer);
        poll->start(10);
    }

    QList<SeenBox> boxes;
    int dialogsAnswered = 0;
    QStringList unexpected; // modal windows nobody expected, closed unanswered

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_handled || !modal->isVisible()) {
            return;
        }
        m_handled = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            SeenBox seen;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.format = box->textFormat();
            seen.buttons = box->buttons().size();
            seen.modal = box->isModal();
            seen.size = box->frameGeometry().size();
            seen.screen = box->screen()->availableGeometry().size();
            seen.statusWhileShown = m_form.Label5()->caption();
            boxes.append(seen);
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                ok->click();
            } else {
                box->close();
            }
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (dialog == nullptr || m_answers.isEmpty()) {
            unexpected.append(QString::fromLatin1(modal->metaObject()->className()));
            modal->close();
            return;
        }
        const QString answer = m_answers.takeFirst();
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

    tarvimo::Form1& m_form;
    QStringList m_answers;
    QPointer<QWidget> m_handled;
};
