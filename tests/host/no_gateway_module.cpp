// A loadable library that lacks the tvGateway entry point.
#include "host/tv.h"

extern "C" TV_API int notAGateway(void) { return 0; }
