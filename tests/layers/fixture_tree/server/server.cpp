#include "app/low/low.h"
#include "app/high/high.h"
