// A driver header that includes a header of the gateway: the room check of
// the tree must refuse it (test tree/roomsrefuse).
#pragma once

#include "zorgatewayservice.h"
