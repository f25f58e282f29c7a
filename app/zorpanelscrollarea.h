// The scroll area a dock holds its panel in. A dock asks its window for the
// panel's minimum size, so a panel with more controls than the window has
// room for would make the window taller than the screen; held here, it
// scrolls up and down instead, and shows whole wherever there is room.
// Sideways the panel keeps its minimum width: panels are laid out to fit
// the window's width, and one cut at the side would hide its controls.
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
