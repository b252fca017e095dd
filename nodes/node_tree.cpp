#include "nodes/node_tree.h"
