// Former name of password_prompt_win.h, still included by the sessions screen; goes once it
// includes the new name.
#pragma once

#include "ui/password_prompt_win.h"
