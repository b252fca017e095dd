#include "link/gateway_log.h"
