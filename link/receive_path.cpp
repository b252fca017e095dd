#include "link/receive_path.h"
