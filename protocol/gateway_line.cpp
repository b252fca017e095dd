#include "protocol/gateway_line.h"
