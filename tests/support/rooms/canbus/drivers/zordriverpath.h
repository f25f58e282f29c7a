// A driver header that includes a gateway header by a path from its own
// folder, which compiles without any include path: refused.
#pragma once

#  include "../gateway/zorgatewayservice.h"
