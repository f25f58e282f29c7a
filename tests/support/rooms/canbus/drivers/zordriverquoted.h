// A driver header that includes a gateway header by its plain name: refused.
#pragma once

#include "zorgatewayservice.h"
