#pragma once
#include "app/low/low.h"
#include "engine/engine.h"
