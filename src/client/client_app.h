// Former name of client_app_win.h, still included by the session runner; goes once it includes the
// new name.
#pragma once

#include "client/client_app_win.h"
