#include "nodes/node_file.h"
