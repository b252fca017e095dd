#include "protocol/time_stamp.h"
