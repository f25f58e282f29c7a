/*
 * The new gauge goes to the inherited QWidget constructor, so it becomes the panel's parent.
 */
#include "zorcontentpanel.h"

#include <zorgauge.h>

QWidget *zorMakePanel() { return new ZorContentPanel(zorMakeGauge()); }
