// A stand-in that includes a header of the plug-ins, which stand below
// platform/ in the list of folders: refused.
#include "hexdigits.h"
