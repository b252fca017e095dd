#include "protocol/catalogue.h"
