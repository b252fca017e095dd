#include "app/terminal.h"
