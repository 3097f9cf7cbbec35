// Former name of host_app_win.h, still included by the session runner; goes once it includes the
// new name.
#pragma once

#include "host/host_app_win.h"
