// A gateway header: the gateway stands below the drivers, so it includes a
// driver header in every form.
#pragma once

#include <cstdint>
#include <zordriverframe.h>
#include "zordriverframe.h"
#include "../drivers/zordriverframe.h"

inline unsigned zorGatewayService(const ZorDriverFrame &frame) { return frame.id; }
