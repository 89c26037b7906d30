/*
 * Loads an image file as a list of elements, each carrying a picture as Base64 in its metadata and
 * the picture's id in brackets as its text. load() checks the path and the MIME type, reads the
 * whole file into memory and identifies its header. The frame count then picks the path: a single
 * picture is embedded with its bytes as read, while a file of several frames is checked against
 * max_file_pixels_, encoded frame by frame and gives one element per frame. Failed checks are
 * thrown as errors, and a failed MIME lookup counts as not being an image.
 */
#include "zanth_tessel/loader/image/image_loader.hpp"

#include "formats/image/image_errors.hpp"
#include "formats/image/image_file.hpp"
#include "formats/mime/mime.hpp"
#include "support/digest.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "zanth_tessel/loader/loader_utils.hpp"
#include "zanth_tessel/model/media.hpp"

namespace zanth_tessel::loader {
namespace {

model::Element image_element(std::string_view picture, const model::ElementMetadata& base) {
    model::Media media(model::MediaType::IMAGE, digest::base64_encode(picture), model::MediaContentType::BASE64);
    // Taken while `media` still holds its content, which is moved out below.
    const std::string id = media.media_id();
    // The record's form with its content moved in, not copied: a picture's Base64 text may be
    // hundreds of megabytes (a small JPEG carrying 100 MB of Exif), and each copy of it costs.
    std::string content = std::move(media.media_content);
    // A moved-from string is valid but its value is unspecified; clearing it makes sure that
    // to_dict() has no content to copy.
    media.media_content.clear();
    Value record = media.to_dict();
    record["media_content"] = std::move(content);
    record["media_id"] = id;
    Value list = Value::array();
    list.push_back(std::move(record));
    // Works on a copy, so the frames of one file can share `base` and still carry a media list of
    // their own.
    model::ElementMetadata metadata = base;
    metadata.set("media", std::move(list));
    std::string text = "[";  // appended, not "[" + id: GCC 12's -Wrestrict misfires on that at -O2
    text += id;
    text += ']';
    return model::Element(std::move(text), std::move(metadata), std::string(model::element::IMAGE));
}

// Whether the bytes are an SVG document: after an optional byte-order mark, the XML declaration,
// comments and a document type, the first element is <svg> (or <prefix:svg>).
bool looks_like_svg(std::string_view bytes) {
    // Only the first 64 KiB are searched: a prologue that runs past them gives false.
    std::string_view rest = bytes.substr(0, 64 * 1024);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    for (;;) {
        std::size_t start = rest.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) return false;
        rest.remove_prefix(start);
        std::string_view close;
        // The comment test must come before the "<!" one, which matches comments too and would end
        // them at the first ">". With "<!-- a > b --><svg>", that would leave " b --><svg>" and
        // miss the element.
        if (rest.substr(0, 2) == "<?") close = "?>";
        else if (rest.substr(0, 4) == "<!--") close = "-->";
        else if (rest.substr(0, 2) == "<!") close = ">";
        else break;
        std::size_t end = rest.find(close);
        if (end == std::string_view::npos) return false;
        rest.remove_prefix(end + close.size());
    }
    if (rest.substr(0, 1) != "<") return false;
    // The search starts at 1 to step over the "<", so the name is name_end - 1 long: in "<svg
    // width" name_end is 4 and the name is the 3 characters "svg". When no delimiter follows, the
    // rest of the text is the name.
    std::size_t name_end = rest.find_first_of(" \t\r\n/>", 1);
    std::string_view name = rest.substr(1, name_end == std::string_view::npos ? std::string_view::npos : name_end - 1);
    // The length test asks for a prefix of at least one character, so "a:svg" passes and a bare
    // ":svg" does not. Case matters.
    return name == "svg" || (name.size() > 4 && name.substr(name.size() - 4) == ":svg");
}

}  // namespace

ImageLoader::ImageLoader(std::int64_t max_file_pixels) : max_file_pixels_(max_file_pixels) {
    // load_multipage_image() casts this value to unsigned; a negative one would become a huge
    // budget there and switch the limit off.
    if (max_file_pixels <= 0) throw ValueError("max_file_pixels must be positive");
}

Value ImageLoader::settings() const { return Value{{"max_file_pixels", max_file_pixels_}}; }

std::shared_ptr<zanth_tessel::logging::Logger> ImageLoader::logger() const {
    return zanth_core::LoggerManager().get_logger(class_name());
}

// A failed lookup is logged and answered with false, so load() reports such a file as not being a
// valid image. SVG passes this test, its type being under "image/", and is turned down only once
// its header is read.
bool ImageLoader::is_image_file(const std::string& source) const {
    auto log = logger();
    try {
        std::string mime = mime::from_file(source);
        log->info("MIME type of %s: %s", source, mime);
        return mime.rfind("image/", 0) == 0;
    } catch (const std::exception& e) {
        log->error("Error checking if file is a valid image file: %s", e.what());
        return false;
    }
}

Value ImageLoader::load(const std::string& source, const Value& loaded_elements, const Kwargs& kwargs) {
    auto log = logger();
    // Comes before the path is used: C file functions stop at the first null byte, so "a.png\0b"
    // could be taken for "a.png".
    if (source.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    if (!fs::exists(source)) {
        log->error("File %s does not exist.", source);
        throw FileNotFoundError("File " + source + " does not exist.");
    }
    if (!is_image_file(source)) {
        log->error("File %s is not a valid image file.", source);
        throw ValueError("File is not a valid image file.");
    }
    log->info("Loading image file: %s", source);
    model::ElementMetadata metadata =
        create_base_element_metadata(metadata_source(source, kwargs), std::string(model::element_metadata::IMAGE));
    std::string bytes = fs::read_file(source);
    image::ImageHeader header;
    try {
        header = image::identify(bytes, source);
    } catch (const image::UnidentifiedImageError& e) {
        // libmagic types SVG as an image, but it is a drawing, not a picture of pixels.
        if (!looks_like_svg(bytes)) throw;
        throw image::UnidentifiedImageError(std::string(e.what()) +
                                            ": SVG is not a raster picture format the image loader reads");
    }
    std::vector<model::Element> elements;
    // The pixel budget is applied on the multi-page path alone, since a single picture is embedded
    // without being encoded again.
    if (header.n_frames > 1) {
        log->info("Image is a multi-page image.");
        elements = load_multipage_image(bytes, source, metadata);
    } else {
        log->info("Image is a single-page image.");
        elements = load_single_page_image(bytes, metadata);
    }
    log->info("Successfully loaded image with total %d elements.", elements.size());
    // The move hands over the Base64 texts without copying them, and so has to come after the
    // count is logged.
    return model::Element::to_list_dict(std::move(elements));
}

std::vector<model::Element> ImageLoader::load_single_page_image(std::string_view bytes,
                                                                const model::ElementMetadata& metadata) const {
    return {image_element(bytes, metadata)};
}

std::vector<model::Element> ImageLoader::load_multipage_image(std::string_view bytes, const std::string& source,
                                                              const model::ElementMetadata& metadata) const {
    image::ImageHeader header = image::identify(bytes, source);
    // Checked before encode_frames(), so a file over the budget is refused before its frames are
    // encoded. A count equal to the budget passes.
    if (header.frame_pixels > static_cast<std::uint64_t>(max_file_pixels_))
        throw ValueError("the frames of " + source + " hold " + std::to_string(header.frame_pixels) +
                         " pixels, over the budget of " + std::to_string(max_file_pixels_) + " pixels for one file");
    std::vector<std::string> frames = image::encode_frames(bytes, header);
    std::vector<model::Element> elements;
    elements.reserve(frames.size());
    // Elements follow the order of `frames` and start from the same metadata, so they differ only
    // in their media record and in the id in their text.
    for (const std::string& frame : frames) elements.push_back(image_element(frame, metadata));
    return elements;
}

}  // namespace zanth_tessel::loader
