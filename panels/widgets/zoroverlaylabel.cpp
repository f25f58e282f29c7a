/*
 * Shows a rich-text hint in a transparent widget over its parent, lets mouse events through, and
 * can frame the text to show where a drop is possible.
 */
#include "zoroverlaylabel.h"

#include "ui_zoroverlaylabel.h"

#include <QDragEnterEvent>

ZorOverlayLabel::ZorOverlayLabel(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ZorOverlayLabel)
{
    ui->setupUi(this);
    setPalette(QPalette(Qt::transparent));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ZorOverlayLabel::~ZorOverlayLabel()
{
    delete ui;
}

void ZorOverlayLabel::setText(const QString &text)
{
    m_text = text;
    // The text goes into the HTML as given, so tags in it take effect; the size is m_fontSize
    // points.
    ui->label->setText(QStringLiteral("<html><head/><body><p><span style=\" font-size:%1pt;\">%2"
                                      "</span></p></body></html>")
                           .arg(m_fontSize)
                           .arg(text));
}

void ZorOverlayLabel::setHighlighted(bool on)
{
    ui->label->setStyleSheet(on ? QStringLiteral("padding: 10px; border: 2px dashed grey")
                                : QString());
}

void ZorOverlayLabel::fitToParent()
{
    // Only the size follows the parent; the overlay covers the parent fully when it sits at the
    // parent's origin.
    if (QWidget *p = parentWidget())
        resize(p->geometry().width(), p->geometry().height());
}

void ZorOverlayLabel::dragEnterEvent(QDragEnterEvent *event)
{
    // Without drops enabled the event stays unaccepted and the drag is not taken here.
    if (acceptDrops())
        event->acceptProposedAction();
}
