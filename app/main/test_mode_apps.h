#pragma once

// The root views of the three command-line test modes.

#include "app/main/composition_smoke_app.h"
#include "app/main/native_export_smoke_app.h"
#include "app/main/native_preview_smoke_app.h"
