#include "protocol/packet_composer.h"
