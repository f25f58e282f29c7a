#include "zorfittoolbar.h"

#include <QAction>
#include <QActionEvent>
#include <QEvent>
#include <QResizeEvent>
#include <QToolButton>

ZorFitToolBar::ZorFitToolBar(QWidget *parent)
    : QToolBar(parent)
{
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
}

void ZorFitToolBar::measure()
{
    // The bar as laid out now, less its buttons, plus its buttons in either
    // style. The bar's own style is not switched to measure: a switch within
    // its layout passes can leave its extension button shown.
    if (!m_probe) {
        m_probe = new QToolButton(this);
        m_probe->setObjectName(QStringLiteral("fitProbe"));
        m_probe->hide();
    }
    m_probe->setIconSize(iconSize());
    int rest = sizeHint().width();
    int wide = 0;
    int narrow = 0;
    for (QAction *action : actions()) {
        auto *button = qobject_cast<QToolButton *>(widgetForAction(action));
        if (!button || !action->isVisible())
            continue;
        rest -= button->sizeHint().width();
        m_probe->setText(button->text());
        m_probe->setIcon(button->icon());
        m_probe->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        wide += m_probe->sizeHint().width();
        m_probe->setToolButtonStyle(Qt::ToolButtonIconOnly);
        narrow += m_probe->sizeHint().width();
    }
    m_wide = rest + wide;
    m_narrow = rest + narrow;
    m_stale = false;
}

void ZorFitToolBar::fit()
{
    if (orientation() != Qt::Horizontal)
        return;
    if (m_stale)
        measure();
    const Qt::ToolButtonStyle style = width() >= m_wide ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly;
    if (style != toolButtonStyle())
        setToolButtonStyle(style);   // which drops the minimum size
    // Set, not hinted: the bar takes the width at once, and its layout
    // follows.
    setMinimumWidth(m_narrow);
}

bool ZorFitToolBar::event(QEvent *event)
{
    const bool result = QToolBar::event(event);
    // New actions ask for a layout; a bar set up while hidden is measured
    // as it is shown.
    if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) && m_stale)
        fit();
    return result;
}

void ZorFitToolBar::actionEvent(QActionEvent *event)
{
    QToolBar::actionEvent(event);
    m_stale = true;
}

void ZorFitToolBar::changeEvent(QEvent *event)
{
    QToolBar::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_stale = true;
}

void ZorFitToolBar::resizeEvent(QResizeEvent *event)
{
    QToolBar::resizeEvent(event);
    fit();
}
