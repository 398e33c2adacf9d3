#include "host/tv.h"
extern "C" __attribute__((visibility("default"))) void tvGateway(int32_t, TvValue**, int32_t,
                                                                  const TvValue* const*) {}
