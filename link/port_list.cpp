#include "link/port_list.h"
