// Former name of settings_store_win.h, still included by the entry point, the session runner and
// the sessions screen; goes once they include the new name.
#pragma once

#include "settings/settings_store_win.h"
