#include "link/com_port.h"
