#include "protocol/error_log.h"
