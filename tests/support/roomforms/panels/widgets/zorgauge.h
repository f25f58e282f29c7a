// A small widget panels are built of.
#pragma once

#include <QWidget>

QWidget *zorMakeGauge();
