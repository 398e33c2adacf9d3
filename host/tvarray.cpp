// The host stand-in: values and scratch memory (to be written).
#include "host/tvhost.h"
