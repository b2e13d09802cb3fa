#include "app/low/low.h"
