#pragma once
// ImageLoader: one image element per frame of a picture file, the picture as Base64 media. The
// content decides (libmagic type "image/..."), not the name. A single-frame picture is carried
// byte for byte; each frame of a multi-frame one is written alone in the file's own format.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/image/image_file.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

class ImageLoader : public BaseLoader {
public:
    // By default all the frames of one file may cost what one picture at the size bound of
    // image::identify costs: a tiny animated file can claim a large canvas many times over.
    static constexpr std::int64_t kDefaultFilePixels = 2 * static_cast<std::int64_t>(image::MAX_IMAGE_PIXELS);

    // `max_file_pixels`: the pixels decoding every frame of one multi-frame file may cost (each
    // APNG or WebP frame at the full canvas, each GIF frame at the canvas or at what decoding it
    // takes when more, each TIFF page and MPO picture at its own size); a file over it is refused
    // with ValueError before any frame is decoded. ValueError unless positive.
    explicit ImageLoader(std::int64_t max_file_pixels = kDefaultFilePixels);

    Value settings() const override;

    // FileNotFoundError "File <source> does not exist." when nothing is at the path; ValueError
    // "File is not a valid image file." when libmagic does not type it as an image; the imaging
    // errors (UnidentifiedImageError, DecompressionBombError, KeyError for a format without a
    // writer, OSError for a frame that does not decode) pass unchanged; for an SVG file the
    // UnidentifiedImageError says that SVG is not a raster format it reads. Reads `original_source`.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;

    // True when libmagic's type of the file begins with "image/"; never throws.
    virtual bool is_image_file(const std::string& source) const;

protected:
    std::shared_ptr<zanth_tessel::logging::Logger> logger() const;

private:
    std::vector<model::Element> load_single_page_image(std::string_view bytes, const model::ElementMetadata& metadata) const;
    std::vector<model::Element> load_multipage_image(std::string_view bytes, const std::string& source,
                                                     const model::ElementMetadata& metadata) const;

    std::int64_t max_file_pixels_;
};

}  // namespace zanth_tessel::loader
