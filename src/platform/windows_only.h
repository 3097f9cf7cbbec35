// Included by every Windows-only header that does not include <windows.h> itself: the native
// build has no Windows code behind such a header, so reaching one from there stops the compile
// here instead of failing later at link time.
#pragma once

#ifndef _WIN32
#error "Windows-only header reached from a build without Windows"
#endif
