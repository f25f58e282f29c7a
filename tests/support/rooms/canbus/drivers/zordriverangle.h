// A driver header that includes a gateway header in angle brackets, found
// through an include path: refused.
#pragma once

#include <zorgatewayservice.h>
