#include "media/wic_factory_win.h"

#include <mutex>

#include "media/wic_error_win.h"

namespace kelu::media {

IWICImagingFactory* wic_factory() {
    static std::mutex mutex;
    static IWICImagingFactory* factory = nullptr;
    std::lock_guard lock(mutex);
    if (factory == nullptr) {
        void* created = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, &created);
        if (FAILED(hr)) {
            // Systems without the newer class still have the original one.
            hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, &created);
        }
        static log::LogThrottle failures;
        if (!wic_failed(hr, "imaging component", "factory", failures)) {
            factory = static_cast<IWICImagingFactory*>(created);
        }
    }
    // Never released: at exit COM may already have unloaded the codec library, and a Release
    // into unloaded code would crash the process on its way out.
    return factory;
}

}  // namespace kelu::media
