// A small widget that includes the form uic makes of a panel: refused.
#include "ui_zorcontentgauge.h"
