/*
 * Makes a new widget without a parent; the caller owns it.
 */
#include "zorgauge.h"

QWidget *zorMakeGauge() { return new QWidget; }
