#include "support/value.hpp"

template class nlohmann::basic_json<nlohmann::ordered_map>;
