// The scroll area a dock or a page of the panel stack holds its panel in.
// The window takes the panel's minimum size, so a panel with more controls
// than the window has room for would make the window taller than the
// screen; held here, it scrolls up and down instead, and shows whole
// wherever there is room. Sideways the panel keeps its minimum width:
// panels are laid out to fit the window's width, and one cut at the side
// would hide its controls. The area goes when its panel goes.
#pragma once

#include <QScrollArea>

class ZorPanel;

class ZorPanelScrollArea : public QScrollArea
{
public:
    explicit ZorPanelScrollArea(ZorPanel *panel, QWidget *parent = nullptr);

    ZorPanel *panel() const;
    // The panel of a dock (held in a scroll area, or the dock's widget
    // itself); null for none.
    static ZorPanel *panelOf(const QWidget *dockWidget);
    // The scroll area that holds `panel`, or null.
    static ZorPanelScrollArea *holderOf(const ZorPanel *panel);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
