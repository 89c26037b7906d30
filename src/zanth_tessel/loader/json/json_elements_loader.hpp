#pragma once
// JSONElementsLoader: a stored list of element dictionaries (as save_to_json writes it) back into
// elements, optionally moved to a new file id.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fs.hpp"

#include "zanth_tessel/loader/base_loader.hpp"
#include "zanth_tessel/model/element.hpp"

namespace zanth_tessel::loader {

namespace json_elements_loader {
// The one extension this loader accepts.
inline constexpr std::string_view JSON = "json";
}  // namespace json_elements_loader

class JSONElementsLoader : public BaseLoader {
public:
    // Reads the UTF-8 JSON array at `source` through Element::from_list_dict and returns it in
    // dictionary form. The option `file_id` (when neither null nor empty) becomes every
    // element's `file_id`, and relation ids of the former id move to the new one.
    Value load(const std::string& source, const Value& loaded_elements = nullptr, const Kwargs& kwargs = {}) override;
    // load() as records, without the round trip through dictionaries.
    std::vector<model::Element> load_elements(const std::string& source, const Kwargs& kwargs = {}) override;

    // The records of a file someone has read and checked already (the router that chose this
    // loader): the next load of `source` takes them instead of reading the file again, provided
    // the file still has `stamp`. Kept for that one load only; a later load reads the file.
    struct ReadAlready {
        std::string source;
        fs::FileStamp stamp;
        std::vector<model::Element> elements;
    };
    void reuse(ReadAlready read);

    // Sets `file_id` on every element; in chunk_id, next_chunk, previous_chunk, parent_chunk and
    // children_chunk (each string, or each string of a list) a value equal to the former id, or
    // starting with it followed by "-", has that id replaced; other values stay as they are.
    static std::vector<model::Element>& update_elements_file_id(std::vector<model::Element>& elements,
                                                                const Value& new_file_id);

private:
    // The records of `source`: those handed to reuse() when they are of this very file, else
    // the file's, read and converted.
    std::vector<model::Element> stored_elements(const std::string& source);

    std::mutex reuse_mutex_;
    std::optional<ReadAlready> read_already_;
};

}  // namespace zanth_tessel::loader
