#include "common/reference_output.hpp"

#include <utility>

namespace zt_test {

zanth_tessel::ProcessResult reference_output(std::vector<std::string> argv) {
    zanth_tessel::ProcessOptions options;
    options.argv = std::move(argv);
    options.output_cap = std::size_t{256} << 20;  // the layout of a whole corpus
    return zanth_tessel::run_process(options);
}

}  // namespace zt_test
