// The run protocol explored over every interleaving of the store calls of a few callers of one
// file id (two writers, a delete of the file, a chunk-level write, a delete_chunk, an abandon),
// against the store in memory, each schedule checked after every step and at its end:
// - a reader gets one whole version (with the chunk-level write, less a deleted chunk);
// - a run that answered success is what readers get then, and at the end unless a later run,
//   or a delete after it, replaced it (no run answers success for records then deleted);
// - once every caller has ended, no record of a lost, failed or abandoned run is left;
// - a chunk-level write answered success stays unless a run that started after it, or a delete
//   of the file, came; a delete_chunk answered success holds unless a run wrote the chunk after
//   its read of the chunk's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "indexer_test_support.hpp"
#include "memory_store.hpp"
#include "platform/zanth_core/logger_manager.hpp"
#include "schedule_explorer.hpp"
#include "zanth_tessel/indexer/vector/vector_db_indexer.hpp"

namespace run_exploration_test {

using indexer_test::chunk;
using memory_store::Backend;
using schedule_explorer::Step;
using zanth_tessel::Kwargs;
using zanth_tessel::Value;
namespace vec = zanth_tessel::indexer::vector;

constexpr long long kYear = 365LL * 24 * 3600 * 1000 * 1000;

// A clock that every indexer of one world shares and that moves at each reading, so that a
// schedule is run the same way each time; the deletes of an abandon run on the caller's thread.
class ExploredIndexer : public vec::VectorDBIndexer {
public:
    ExploredIndexer(std::shared_ptr<Backend> backend, std::shared_ptr<long long> clock, long long offset)
        : VectorDBIndexer(memory_store::engines(std::move(backend)), indexer_test::test_providers()),
          clock_(std::move(clock)), offset_(offset) {}

protected:
    long long run_clock() const override { return 1'700'000'000'000'000LL + offset_ + ++*clock_; }
    void run_apart(std::function<void()> job) override { job(); }

private:
    std::shared_ptr<long long> clock_;
    long long offset_;
};

// One try per batch: a write that timed out fails its run at once.
Kwargs opts() {
    auto k = indexer_test::with(indexer_test::options("memory", {{"name", "m"}}), "batch_size", 2);
    k = indexer_test::with(k, "max_retries", 1);
    return indexer_test::with(k, "show_progress", false);
}

// Thrown at A's next point once 'K' took its step: A stops there for good, as a killed process.
struct Killed {};

// The caller a thread acts for.
char& caller() {
    thread_local char who = 0;
    return who;
}

Value version_of(const std::string& tag, int count) {
    Value out = Value::array();
    for (int i = 0; i < count; ++i) out.push_back(chunk("f", i, tag + " " + std::to_string(i)));
    return out;
}

const std::map<std::string, int> kSizes = {{"old", 3}, {"new", 3}, {"later", 2}};

std::vector<std::string> texts(const std::string& tag, int count, int without = -1) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        if (i != without) out.push_back(tag + " " + std::to_string(i));
    return out;
}

struct Listing {
    std::vector<std::string> run_texts;  // but "X" and "U"
    bool x = false;
    bool u = false;
    std::string tag;  // the version's ("" when none)
    Value version;
};

// Callers: 'A' writes "new" (3 chunks, 2 batches), 'B' "later" (2 chunks, 1 batch), 'D' deletes
// the file, 'X' writes chunk 9 "X" alone, 'C' deletes chunk 1, 'S' abandons A's indexer's runs,
// 'U' updates chunk 1 to "U", 'R' reads the file in pages of 2 (a version is 2 or 3 chunks), 'P'
// reads it in one page of 3, 'K' kills A (it stops at its next point), 'L' lands the write that timed out (the scenario's
// n-th create of the callers).
struct Scenario {
    const char* name;
    std::string actors;
    bool whole_writes = true;
    long long old_offset = 0;  // the clock of the writer of the "old" version
    int late_create = 0;       // the callers' create (counted from 1) that times out unapplied and lands at 'L'
    bool split_removes = false;  // a remove of a filter in two steps, as Chroma's
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << '"' << scenario.name << '"'; }

class Exploration {
public:
    explicit Exploration(const Scenario& scenario) : scenario_(scenario) {}

    std::size_t run() {
        return schedule_explorer::explore([this](schedule_explorer::Scheduler& scheduler, const std::vector<Step>& steps) {
            return world(scheduler, steps);
        });
    }
    const std::string& failure() const { return failure_; }

private:
    struct Outcome {
        std::optional<bool> success;  // none: cancelled, killed, or not ended
        bool gave_up = false;         // answered failure or was cancelled
        std::string reply;
    };

    schedule_explorer::World world(schedule_explorer::Scheduler& scheduler, const std::vector<Step>& steps) {
        steps_ = &steps;
        backend_ = std::make_shared<Backend>();
        backend_->whole_writes = scenario_.whole_writes;
        backend_->split_removes = scenario_.split_removes;
        // A write out (applied, not yet answered) matters to an abandon only.
        backend_->answer_points = scenario_.actors.find('S') != std::string::npos && scenario_.actors.size() == 2;
        auto clock = std::make_shared<long long>(0);
        ExploredIndexer old_writer(backend_, clock, scenario_.old_offset);
        if (!old_writer.index_file_chunks(version_of("old", 3), "f", opts())["success"].get<bool>())
            fail("the old version was not written");
        if (scenario_.late_create) backend_->late_create = backend_->creates + scenario_.late_create;
        killed_ = false;
        landed_late_.clear();
        a_ = std::make_shared<ExploredIndexer>(backend_, clock, 0);
        b_ = std::make_shared<ExploredIndexer>(backend_, clock, 0);
        other_ = std::make_shared<ExploredIndexer>(backend_, clock, 0);
        reader_ = std::make_shared<ExploredIndexer>(backend_, clock, 0);
        backend_->point = [this, &scheduler](const std::string& call) {
            scheduler.point(call);
            if (killed_ && caller() == 'A') throw Killed{};
        };
        outcomes_.assign(scenario_.actors.size(), Outcome{});
        schedule_explorer::World w;
        for (std::size_t i = 0; i < scenario_.actors.size(); ++i)
            w.actors.push_back([this, i] { act(i); });
        w.check = [this](std::size_t step) { check_step(step); };
        w.finish = [this] { check_end(); };
        return w;
    }

    void act(std::size_t i) {
        Outcome& out = outcomes_[i];
        caller() = scenario_.actors[i];
        try {
            Value reply;
            switch (scenario_.actors[i]) {
                case 'A': reply = a_->index_file_chunks(version_of("new", 3), "f", opts()); break;
                case 'B': reply = b_->index_file_chunks(version_of("later", 2), "f", opts()); break;
                case 'D': reply = other_->delete_file_chunks("f", opts()); break;
                case 'X': reply = other_->index_chunk(chunk("f", 9, "X"), opts()); break;
                case 'C': reply = other_->delete_chunk(chunk("f", 1)["metadata"]["chunk_id"], "f", opts()); break;
                case 'U': reply = other_->update_chunk(chunk("f", 1, "U"), opts()); break;
                case 'R': reply = read_pages(); break;
                case 'P': reply = read_whole_page(); break;
                case 'S':
                    backend_->point("abandon");  // the signal comes at any point of the others
                    a_->abandon_runs(std::chrono::milliseconds(0));
                    reply = Value{{"success", true}};
                    break;
                case 'K':
                    backend_->point("kill");
                    killed_ = true;
                    reply = Value{{"success", true}};
                    break;
                case 'L':
                    backend_->point("late");
                    for (const auto& r : backend_->late) landed_late_.insert(r.id);
                    backend_->deliver_late();
                    reply = Value{{"success", true}};
                    break;
            }
            out.success = reply["success"].get<bool>();
            out.gave_up = !*out.success;
            out.reply = reply.dump();
        } catch (const Killed&) {
            out.reply = "killed";
        } catch (const zanth_tessel::CancelledError&) {
            out.gave_up = true;
        } catch (const std::exception& e) {
            fail(std::string("a caller raised: ") + e.what());
        }
    }

    // Two pages of 2: pages that name one version hold that version whole, and in order.
    Value read_pages() {
        Value first = reader_->get_file_chunks("f", 0, 2, opts()), second = reader_->get_file_chunks("f", 1, 2, opts());
        if (first["version"] != second["version"] || first["version"].is_null()) return Value{{"success", true}};
        std::vector<std::string> got;
        for (const auto& page : {first, second})
            for (const auto& c : page["chunks"]) got.push_back(c["text"]);
        if (!one_version_whole(got)) fail("pages of one version are not that version whole");
        if (first["pagination"]["total_chunks"] != second["pagination"]["total_chunks"])
            fail("pages of one version count it differently");
        return Value{{"success", true}};
    }
    // One page of 3, which holds any version whole (read from one read of the file's records):
    // it is one version whole, in order, and counts it.
    Value read_whole_page() {
        Value page = reader_->get_file_chunks("f", 0, 3, opts());
        if (page["version"].is_null()) return Value{{"success", true}};
        std::vector<std::string> got;
        for (const auto& c : page["chunks"]) got.push_back(c["text"]);
        if (!one_version_whole(got)) fail("a page holding the version is not one version whole");
        if (page["pagination"]["total_chunks"] != static_cast<long>(got.size()))
            fail("a page holding the version counts it differently");
        return Value{{"success", true}};
    }
    // Every chunk of one version in order, less chunk 1 once a delete_chunk took it.
    bool one_version_whole(const std::vector<std::string>& got) const {
        std::string tag = got.empty() ? "" : got.front().substr(0, got.front().find(' '));
        return kSizes.count(tag) &&
               (got == texts(tag, kSizes.at(tag)) || (chunk_deleted() && got == texts(tag, kSizes.at(tag), 1)));
    }
    bool chunk_deleted() const { return first('C', "remove").has_value(); }

    // ---- what the schedule did so far ----
    std::optional<std::size_t> actor_of(char who) const {
        auto at = scenario_.actors.find(who);
        return at == std::string::npos ? std::nullopt : std::optional<std::size_t>(at);
    }
    // The steps `who` took at points `label` ("" any), in order.
    std::vector<std::size_t> steps_of(char who, const std::string& label = "") const {
        std::vector<std::size_t> out;
        auto actor = actor_of(who);
        if (!actor) return out;
        for (std::size_t s = 0; s < steps_->size(); ++s)
            if ((*steps_)[s].actor == *actor && (label.empty() || (*steps_)[s].label == label)) out.push_back(s);
        return out;
    }
    std::optional<std::size_t> first(char who, const std::string& label = "") const {
        auto s = steps_of(who, label);
        return s.empty() ? std::nullopt : std::optional<std::size_t>(s.front());
    }
    std::optional<std::size_t> last(char who, const std::string& label = "") const {
        auto s = steps_of(who, label);
        return s.empty() ? std::nullopt : std::optional<std::size_t>(s.back());
    }
    bool succeeded(char who) const {
        auto actor = actor_of(who);
        return actor && outcomes_[*actor].success.value_or(false);
    }
    static bool after(std::optional<std::size_t> a, std::optional<std::size_t> b) { return a && b && *a > *b; }
    // The step of the delete of the file, once taken.
    std::optional<std::size_t> file_deleted() const { return first('D', "remove"); }

    Listing listing() const {
        Listing out;
        Value page = reader_->get_file_chunks("f", 0, 100, opts());
        out.version = page["version"];
        for (const auto& c : page["chunks"]) {
            std::string t = c["text"];
            if (t == "X") out.x = true;
            else if (t == "U") out.u = true;
            else out.run_texts.push_back(t);
        }
        if (!out.run_texts.empty()) out.tag = out.run_texts.front().substr(0, out.run_texts.front().find(' '));
        return out;
    }

    void check_step(std::size_t step) {
        if (!failure_.empty()) return;
        Listing now = listing();
        // One whole version: every chunk of one of them, less chunk 1 once a delete_chunk took it
        // or while the update of chunk 1 is shown in its place.
        if (now.tag.empty()) {
            if (!now.run_texts.empty() || !file_deleted()) fail("a reader got no version before any delete");
        } else if (!kSizes.count(now.tag)) {
            fail("a reader got an unknown text");
        } else {
            auto whole = texts(now.tag, kSizes.at(now.tag));
            auto less = texts(now.tag, kSizes.at(now.tag), 1);
            if (now.run_texts != (now.u ? less : whole) && !(first('C', "remove") && now.run_texts == less))
                fail("a reader got a torn version of \"" + now.tag + "\"");
        }
        // A run that answered failure, or was cancelled, is never read after, whatever of its
        // writes lands later.
        for (auto [who, tag] : {std::pair{'A', "new"}, {'B', "later"}}) {
            auto actor = actor_of(who);
            if (actor && outcomes_[*actor].gave_up && now.tag == tag)
                fail(std::string("run ") + who + " gave up, but readers get \"" + tag + "\"");
        }
        // A run answering success is what readers get at that moment (or a delete came after
        // its read of the file).
        for (auto [who, tag] : {std::pair{'A', "new"}, {'B', "later"}}) {
            if (!succeeded(who) || last(who) != step) continue;
            bool deleted_since = after(file_deleted(), last(who, "retrieve"));
            bool replaced_since = after(first(who == 'A' ? 'B' : 'A'), first(who)) && now.tag != "";
            if (now.tag != tag && !(now.tag.empty() && deleted_since) && !replaced_since)
                fail(std::string("run ") + who + " answered success while readers got \"" + now.tag + "\"");
        }
    }

    void check_end() {
        if (!failure_.empty()) return;
        Listing end = listing();
        // Nothing of another run is left (but what a killed run left, removal records, and a
        // write that landed after its caller gave up: the file's next run takes them), and every
        // chunk-level record is shown.
        // A delete that read the file before a run's mark and deleted after the run settled (its
        // read and delete apart, as Chroma's) tears that run after it answered: readers get no
        // version, as the delete meant, and the run's last batch stays until the file's next run.
        const bool torn_by_delete = scenario_.split_removes && after(last('D', "remove"), last('A', "retrieve"));
        for (const auto& r : backend_->records) {
            std::string kind = r.metadata.value("zt_kind", std::string());
            if (r.metadata.contains("zt_removed") || landed_late_.count(r.id) || killed_ || (torn_by_delete && end.tag.empty()))
                continue;
            if ((kind == "run" || kind == "head") && Value(r.metadata.value("zt_run_id", std::string())) != end.version)
                return fail("a record of a run that is not the version is left: " + r.id);
            if (kind == "chunk" && !(r.content == "X" ? end.x : end.u))
                return fail("a chunk-level record is stored but not shown");
        }
        // A run that answered success is the version, unless a run that started after it
        // succeeded or the file was deleted after the run read it.
        for (auto [who, tag, other] : {std::tuple{'A', "new", 'B'}, {'B', "later", 'A'}}) {
            if (!succeeded(who) || end.tag == tag) continue;
            // A killed after its mark landed is the version, as if it had answered.
            bool other_marked = succeeded(other) || (other == 'A' && killed_ && end.tag == "new");
            bool later_run = other_marked && after(first(other), first(who));
            bool deleted = after(file_deleted(), last(who, "retrieve"));
            if (!(later_run && !end.tag.empty()) && !(deleted && end.tag.empty()))
                return fail(std::string("run ") + who + " answered success, but readers get \"" + end.tag + "\"");
        }
        // A chunk-level write stays unless a run that started after it succeeded or the file was
        // deleted after it.
        if (succeeded('X') && !end.x) {
            bool replaced = (succeeded('A') && after(first('A'), first('X'))) ||
                            (succeeded('B') && after(first('B'), first('X')));
            if (!replaced && !after(file_deleted(), first('X'))) return fail("a chunk-level write answered success is gone");
        }
        // So does an update_chunk answered success.
        if (succeeded('U') && !end.u) {
            bool replaced = (succeeded('A') && after(first('A'), first('U'))) ||
                            (succeeded('B') && after(first('B'), first('U')));
            if (!replaced && !after(file_deleted(), first('U'))) return fail("an update_chunk answered success is undone");
        }
        // A delete_chunk holds unless the version's run wrote chunk 1 after it.
        if (succeeded('C') && !end.tag.empty()) {
            std::string one = end.tag + " 1";
            bool listed = std::find(end.run_texts.begin(), end.run_texts.end(), one) != end.run_texts.end();
            char writer = end.tag == "new" ? 'A' : end.tag == "later" ? 'B' : 0;
            if (listed && !(writer && after(first(writer, "create"), first('C'))))
                return fail("a delete_chunk answered success was undone");
        }
    }

    void fail(const std::string& what) {
        if (!failure_.empty()) return;
        failure_ = std::string(scenario_.name) + ": " + what + "\n  steps:";
        for (const auto& s : *steps_) failure_ += std::string(" ") + scenario_.actors[s.actor] + ":" + s.label;
        for (std::size_t i = 0; i < outcomes_.size(); ++i)
            failure_ += std::string("\n  ") + scenario_.actors[i] + " -> " + outcomes_[i].reply;
    }

    Scenario scenario_;
    const std::vector<Step>* steps_ = nullptr;
    std::shared_ptr<Backend> backend_;
    std::shared_ptr<ExploredIndexer> a_, b_, other_, reader_;
    std::vector<Outcome> outcomes_;
    bool killed_ = false;
    std::set<std::string> landed_late_;  // ids of the records 'L' landed
    std::string failure_;
};

const Scenario kScenarios[] = {
    {"two writers", "AB"},
    {"two writers after a version stamped a year ahead", "AB", true, kYear},
    {"two writers, a store that applies each record alone", "AB", false},
    {"a writer and a delete of the file", "AD"},
    {"a writer and a delete of the file, a store that applies each record alone", "AD", false},
    {"a writer and a chunk-level write", "AX"},
    {"a writer and a chunk-level write after a version stamped a year ahead", "AX", true, kYear},
    {"a writer and a delete_chunk", "AC"},
    {"a writer of one batch and an update_chunk", "BU"},
    {"a writer and an abandon", "AS"},
    {"a writer and an abandon, a store that applies each record alone", "AS", false},
    {"two writers and an abandon of the first", "ABS"},
    {"a writer of one batch whose only write lands after it timed out", "BL", true, 0, 1},
    {"a writer whose first batch lands after it timed out", "AL", true, 0, 1},
    {"a writer whose mark lands after it timed out", "AL", true, 0, 2},
    {"a writer whose mark lands after it timed out, a store that applies each record alone", "AL", false, 0, 3},
    {"a writer whose mark lands late, and a delete of the file", "ADL", true, 0, 2},
    {"a writer whose mark lands late, and a second writer", "ABL", true, 0, 2},
    {"a writer whose mark lands late, and an abandon", "ASL", true, 0, 2},
    {"a writer killed at any point, and a second writer", "ABK"},
    {"a writer killed at any point, and a delete of the file", "ADK"},
    {"a writer and a reader of pages", "AR"},
    {"a writer of one batch and a reader of pages", "BR"},
    {"a writer and a reader of a page holding the version", "AP"},
    {"a writer and a delete of the file, and a reader of a page holding the version", "ADP"},
    {"a writer and a delete of the file, removes in two steps", "AD", true, 0, 0, true},
    {"a writer and an abandon, removes in two steps", "AS", true, 0, 0, true},
    {"a writer whose mark lands late, and a delete of the file, removes in two steps", "ADL", true, 0, 2, true},
};

// One test a scenario, so that they run side by side and each has a time-out of its own.
class RunProtocolExploration : public ::testing::TestWithParam<Scenario> {};

TEST_P(RunProtocolExploration, EveryInterleavingKeepsOneWholeVersion) {
    const Scenario& scenario = GetParam();
    // Runs that lose say so as warnings, thousands of times here.
    zanth_core::set_console_log_level(zanth_core::LogLevel::error);
    struct Restore {
        ~Restore() { zanth_core::set_console_log_level(zanth_core::LogLevel::warning); }
    } restore;
    Exploration exploration(scenario);
    std::size_t schedules = exploration.run();
    std::cout << scenario.name << ": " << schedules << " schedules" << std::endl;
    EXPECT_EQ(exploration.failure(), "") << scenario.name;
}

// The test's name is the scenario's, its words joined by underscores.
std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info) {
    std::string name;
    for (char c : std::string(info.param.name)) {
        bool word = std::isalnum(static_cast<unsigned char>(c));
        if (word) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RunProtocolExploration, ::testing::ValuesIn(kScenarios), scenario_name);

}  // namespace run_exploration_test
