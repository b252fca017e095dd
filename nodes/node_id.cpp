#include "nodes/node_id.h"
