/*
 * Hands out the service origin compiled in from this build's settings.
 */
#include "app/service_base_url.h"

#include "build_settings.h"

const char* ServiceBaseUrl() { return build_settings::kServiceBaseUrl; }
