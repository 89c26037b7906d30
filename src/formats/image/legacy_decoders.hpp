#pragma once
// Our own decoders for the simple formats that neither libvips (with its catch-all loaders
// blocked) nor MuPDF reads: ICO, TGA, PCX and XBM. Each gives the first picture as the reference
// imaging library makes it: palettes expanded, 1-bit pictures as L (0 or 255), and ICO entries
// stored as BMP as RGBA with the icon's transparency. The size was checked against the pixel
// bound by identify() before; data that ends early or contradicts its header is an OSError
// naming `name`.
#include <string>
#include <string_view>

#include "formats/image/raster.hpp"

namespace zanth_tessel::image {

// The largest entry (the last of equal ones); a PNG entry decodes as PNG.
Raster decode_ico(std::string_view bytes, const std::string& name);
// Grey, colour-mapped and true-colour pictures of 8, 15/16, 24 and 32 bits, plain or run-length.
Raster decode_tga(std::string_view bytes, const std::string& name);
// 1-bit (one plane), 8-bit (its palette at the end; grey without one) and 24-bit (three planes)
// pictures.
Raster decode_pcx(std::string_view bytes, const std::string& name);
// The C source form: width and height defines, then the bits as hexadecimal bytes.
Raster decode_xbm(std::string_view bytes, const std::string& name);

}  // namespace zanth_tessel::image
