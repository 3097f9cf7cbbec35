#include "media/jpeg_decode.h"

namespace kelu::media {

bool looks_like_jpeg(protocol::ByteView d) {
    const std::size_t n = d.size();
    return n > 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF && d[n - 2] == 0xFF &&
           d[n - 1] == 0xD9;
}

}  // namespace kelu::media
