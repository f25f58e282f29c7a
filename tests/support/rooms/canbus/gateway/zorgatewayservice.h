// A gateway header that includes a driver header in every form: the gateway
// stands below the drivers in the list of folders, so all are accepted, and
// so is a header of the system.
#pragma once

#include <cstdint>
#include <zordriverframe.h>
#include "zordriverframe.h"
#include "../drivers/zordriverframe.h"
