/*
 * Looks up the codec's entry point once, on the first call, and calls it each time.
 */
#include "formats/image/image_codec.hpp"

#include "support/module.hpp"

namespace zanth_tessel::image {

const ImageCodec& image_codec() {
    using Entry = const ImageCodec& (*)();
    static const Entry entry = reinterpret_cast<Entry>(support::module_entry("vips"));
    return entry();
}

}  // namespace zanth_tessel::image
