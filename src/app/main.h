// Former name of main_win.h, still included by main_win.cpp; goes once it includes the new name.
#pragma once

#include "app/main_win.h"
