/*
 * Places a borderless magnifier tool button inside the line edit, reserves its width as right
 * padding and moves it into place at each resize.
 */
#include "searchlineedit.h"

#include "zorpanelicons.h"

#include <QStyle>
#include <QToolButton>

SearchLineEdit::SearchLineEdit(QWidget *parent)
    : QLineEdit(parent)
    , m_button(new QToolButton(this))
{
    ZorPanelIcons::init();
    m_button->setIcon(QIcon(ZorPanelIcons::Zoom));
    m_button->setIconSize(QSize(17, 17));
    m_button->setCursor(Qt::ArrowCursor);
    m_button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const QSize button = m_button->sizeHint();
    // Padding of button width plus frame plus 1 keeps typed text clear of the button.
    setStyleSheet(QStringLiteral("QLineEdit { padding-right: %1px; } ")
                      .arg(button.width() + frame + 1));
    const QSize hint = minimumSizeHint();
    // The minimum side fits the button's height inside both frames plus 2 px.
    const int side = button.height() + 2 * frame + 2;
    setMinimumSize(qMax(hint.width(), side), qMax(hint.height(), side));
}

void SearchLineEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const QSize button = m_button->sizeHint();
    const QRect r = rect();
    // Flush right inside the frame, vertically centred: a 30 px high edit with a 21 px button puts
    // it at y = 4.
    m_button->move(r.right() - frame - button.width(), (r.bottom() + 1 - button.height()) / 2);
}
