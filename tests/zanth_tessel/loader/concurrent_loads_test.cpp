// One loader instance serves several threads: every loader kind loads the same file from four
// threads at once and each gets the single-threaded result. Run under the tsan preset to see
// data races (AddressSanitizer only sees their aftermath).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"
#include "platform/zanth_datastore/in_memory_cache.hpp"
#include "zanth_tessel/loader/csv.hpp"
#include "zanth_tessel/loader/docx.hpp"
#include "zanth_tessel/loader/json.hpp"
#include "zanth_tessel/loader/pdf.hpp"
#include "zanth_tessel/loader/pipeline_loader.hpp"
#include "zanth_tessel/loader/pptx.hpp"
#include "zanth_tessel/loader/txt.hpp"
#include "zanth_tessel/loader/xlsx.hpp"

namespace zanth_tessel::loader {
namespace {

// The result without its load times, which differ between calls.
Value without_times(Value elements) {
    if (elements.is_array())
        for (auto& element : elements)
            if (element.is_object() && element.contains("metadata")) element["metadata"].erase("loaded_datetime");
    return elements;
}

// Four threads call load on the same loader object, and a later call from the main thread on that
// object gives the value they must match. A new loader kind is covered by adding a row to the case
// table, with a source that yields at least one element.
TEST(ConcurrentLoads, EveryLoaderKindServesSeveralThreadsOnOneInstance) {
    zt_test::TempDir dir;
    const std::string office = std::string(ZT_FIXTURES_DIR) + "/office/";
    const std::string pdf = std::string(ZT_FIXTURES_DIR) + "/pdf/table.pdf";
    auto pipeline = std::make_shared<PipelineLoader>(std::make_shared<zanth_datastore::InMemoryHybridCache>());
    pipeline->add_loader(std::make_shared<PDFMinerLoader>());
    pipeline->add_loader(std::make_shared<PDFPlumberLoader>());
    struct Case {
        const char* name;
        std::shared_ptr<BaseLoader> loader;
        std::string source;
    } cases[] = {
        {"PandasLoader", std::make_shared<PandasLoader>(), dir.write("t.csv", "a;b\n1;2\n3;4\n")},
        {"JSONElementsLoader", std::make_shared<JSONElementsLoader>(),
         dir.write("e.json", R"([{"text": "x", "structure": "paragraph", "metadata": {"source": "s", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00"}}])")},
        {"VetraCrawlJSONLoader", std::make_shared<VetraCrawlJSONLoader>(), dir.write("c.json", R"({"data": [{"a": 1}]})")},
        {"TXTLoader", std::make_shared<TXTLoader>(), dir.write("t.txt", "one\ntwo\n")},
        {"DOCX2PythonLoader", std::make_shared<DOCX2PythonLoader>(), office + "sample.docx"},
        {"PythonDOCXLoader", std::make_shared<PythonDOCXLoader>(), office + "sample.docx"},
        {"PythonDOCXTableLoader", std::make_shared<PythonDOCXTableLoader>(), office + "sample.docx"},
        {"PythonPPTXLoader", std::make_shared<PythonPPTXLoader>(true), office + "sample.pptx"},
        {"OpenpyxlLoader", std::make_shared<OpenpyxlLoader>(), office + "sample.xlsx"},
        {"PDFMinerLoader", std::make_shared<PDFMinerLoader>(), pdf},
        {"PDFMinerWordLoader", std::make_shared<PDFMinerWordLoader>(), pdf},
        {"PDFPlumberLoader", std::make_shared<PDFPlumberLoader>(), pdf},
        {"TextInjectPDFPlumberLoader", std::make_shared<TextInjectPDFPlumberLoader>(), pdf},
        {"PipelineLoader", pipeline, pdf},
    };
    for (const Case& c : cases) {
        // Each kind starts fresh, so lazily built members are first built under contention.
        std::vector<Value> results(4);
        // Both vectors get their full size before a thread starts, so no slot moves later. Each
        // thread writes only to index t, which is why the test itself needs no lock.
        std::vector<std::string> errors(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            // The index is captured by value because the loop changes it while earlier threads
            // still run. The rest is captured by reference and outlives the threads, which are
            // joined below.
            threads.emplace_back([&, t] {
                try {
                    // The second round overwrites the first, so only the second result is
                    // compared, but an exception in either round ends the thread's work and is
                    // recorded.
                    for (int round = 0; round < 2; ++round) results[t] = without_times(c.loader->load(c.source, nullptr, {}));
                } catch (const std::exception& e) {
                    // An exception that left the thread function would end the whole process
                    // through std::terminate. Keeping its text lets the main thread report it
                    // under the loader's name.
                    errors[t] = e.what();
                }
            });
        }
        // Joining comes before results and errors are read, which makes the threads' writes
        // visible here without further synchronisation.
        for (auto& thread : threads) thread.join();
        Value expected = without_times(c.loader->load(c.source, nullptr, {}));
        // Without this check, a loader that returned nothing on every call would agree with itself
        // and pass.
        EXPECT_TRUE(expected.is_array() && !expected.empty()) << c.name;
        for (std::size_t t = 0; t < results.size(); ++t) {
            EXPECT_EQ(errors[t], "") << c.name;
            EXPECT_EQ(results[t], expected) << c.name << " thread " << t;
        }
    }
}

}  // namespace
}  // namespace zanth_tessel::loader
