// The host stand-in: raising, loading and calling modules (to be written).
#include "host/tvhost.h"
