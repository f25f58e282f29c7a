#include "zorpanelscrollarea.h"

#include "zorpanel.h"

#include <QScrollBar>
#include <QStyle>

namespace {

// Lines of text a panel keeps in sight however short its dock.
const int LeastLines = 4;

} // namespace

ZorPanelScrollArea::ZorPanelScrollArea(ZorPanel *panel, QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(panel);
    if (panel)
        connect(panel, &QObject::destroyed, this, &QObject::deleteLater);
}

ZorPanel *ZorPanelScrollArea::panel() const
{
    return qobject_cast<ZorPanel *>(widget());
}

ZorPanel *ZorPanelScrollArea::panelOf(const QWidget *dockWidget)
{
    if (const auto *area = dynamic_cast<const ZorPanelScrollArea *>(dockWidget))
        return area->panel();
    return qobject_cast<ZorPanel *>(const_cast<QWidget *>(dockWidget));
}

ZorPanelScrollArea *ZorPanelScrollArea::holderOf(const ZorPanel *panel)
{
    for (QWidget *up = panel ? panel->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (auto *area = dynamic_cast<ZorPanelScrollArea *>(up))
            return area->panel() == panel ? area : nullptr;
    }
    return nullptr;
}

QSize ZorPanelScrollArea::sizeHint() const
{
    // The whole panel where there is room (QScrollArea's own hint stops at
    // 24 lines).
    const QWidget *content = widget();
    return content ? content->sizeHint().expandedTo(content->minimumSizeHint()) : QScrollArea::sizeHint();
}

QSize ZorPanelScrollArea::minimumSizeHint() const
{
    const QWidget *content = widget();
    if (!content)
        return QScrollArea::minimumSizeHint();
    // As wide as the panel and its scroll bar, as it may need the bar; as
    // tall as a few lines of the panel.
    const QSize least = content->minimumSizeHint().expandedTo(content->minimumSize());
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    return QSize(least.width() + bar, qMin(least.height(), LeastLines * fontMetrics().height()));
}
