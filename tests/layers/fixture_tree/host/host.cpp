#include "app/high/high.h"
#include "engine/engine.h"
