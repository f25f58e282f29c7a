// A panel, which the small widgets must not know.
#pragma once

#include <QWidget>

class ZorContentPanel : public QWidget
{
public:
    using QWidget::QWidget;
};
