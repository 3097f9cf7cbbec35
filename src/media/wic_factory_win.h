// The process-wide Windows Imaging Component factory shared by the JPEG and PNG code.
#pragma once

#include <windows.h>
#include <wincodec.h>

namespace kelu::media {

// Created on first use (COM must be initialised on the calling thread); null when WIC cannot be
// reached, and then tried again on the next call. The factory is free-threaded. The pointer is
// borrowed: it stays valid until the process ends.
IWICImagingFactory* wic_factory();

}  // namespace kelu::media
