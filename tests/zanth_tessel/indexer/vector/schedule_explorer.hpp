#pragma once
// ScheduleExplorer: runs a few actors (threads) one at a time, each until its next point (a
// store call), and explores every order of their points, depth first: each schedule is run
// from a fresh world, made by the caller, and its choices are replayed up to the last one that
// has an alternative left. `check` runs after every step with every actor parked, `finish`
// once all have ended. Points reached by other threads (the checks' own store calls) pass.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace schedule_explorer {

struct World {
    std::vector<std::function<void()>> actors;
    std::function<void(std::size_t step)> check;  // after each step
    std::function<void()> finish;                 // after the last
};

class Scheduler {
public:
    // Before the actors are launched.
    void reset(std::size_t actors) {
        states_.assign(actors, State::running);
        labels_.assign(actors, "");
        granted_ = -1;
    }

    // Called by any thread at a point: an actor of this scheduler waits here for its turn.
    void point(const std::string& label) {
        if (current_scheduler() != this) return;
        std::size_t me = current_actor();
        std::unique_lock lock(mutex_);
        states_[me] = State::parked;
        labels_[me] = label;
        changed_.notify_all();
        changed_.wait(lock, [&] { return granted_ == static_cast<long>(me); });
        granted_ = -1;
        states_[me] = State::running;
    }

    // Runs `body` as actor `index` on a thread of its own; it waits for its first turn.
    std::thread launch(std::size_t index, std::function<void()> body) {
        return std::thread([this, index, body = std::move(body)] {
            current_scheduler() = this;
            current_actor() = index;
            point("start");
            body();
            std::lock_guard lock(mutex_);
            states_[index] = State::done;
            changed_.notify_all();
        });
    }

    // The actors waiting for a turn, once every actor waits or has ended.
    std::vector<std::size_t> parked() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            for (auto s : states_)
                if (s == State::running) return false;
            return granted_ == -1;
        });
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < states_.size(); ++i)
            if (states_[i] == State::parked) out.push_back(i);
        return out;
    }
    std::string label(std::size_t actor) {
        std::lock_guard lock(mutex_);
        return labels_[actor];
    }
    void grant(std::size_t actor) {
        std::lock_guard lock(mutex_);
        granted_ = static_cast<long>(actor);
        states_[actor] = State::running;
        changed_.notify_all();
    }

private:
    enum class State { running, parked, done };
    static Scheduler*& current_scheduler() {
        thread_local Scheduler* scheduler = nullptr;
        return scheduler;
    }
    static std::size_t& current_actor() {
        thread_local std::size_t actor = 0;
        return actor;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;
    std::vector<std::string> labels_;
    long granted_ = -1;
};

// What one schedule did: the actor that took each step and the point it was at.
struct Step {
    std::size_t actor;
    std::string label;
};

// Explores every schedule of the worlds `make` builds (each given its scheduler, which its
// store's points call) and returns how many there were. `make` is called once per schedule.
inline std::size_t explore(const std::function<World(Scheduler&, const std::vector<Step>& steps)>& make) {
    std::vector<std::size_t> prefix;
    std::size_t schedules = 0;
    for (;;) {
        std::vector<Step> steps;
        Scheduler scheduler;
        std::vector<std::size_t> choices, alternatives;
        {
            World world = make(scheduler, steps);
            scheduler.reset(world.actors.size());
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < world.actors.size(); ++i) threads.push_back(scheduler.launch(i, world.actors[i]));
            // Each actor runs to its first point (what comes before touches no store).
            for (std::size_t i = 0; i < world.actors.size(); ++i) {
                scheduler.parked();
                scheduler.grant(i);
            }
            for (std::size_t step = 0;; ++step) {
                auto ready = scheduler.parked();
                if (ready.empty()) break;
                std::size_t pick = step < prefix.size() ? prefix[step] : 0;
                choices.push_back(pick);
                alternatives.push_back(ready.size());
                steps.push_back({ready[pick], scheduler.label(ready[pick])});
                scheduler.grant(ready[pick]);
                scheduler.parked();
                if (world.check) world.check(step);
            }
            for (auto& t : threads) t.join();
            if (world.finish) world.finish();
        }
        ++schedules;
        // The next schedule: the last choice with an alternative left, taken.
        std::size_t i = choices.size();
        while (i > 0 && choices[i - 1] + 1 >= alternatives[i - 1]) --i;
        if (i == 0) return schedules;
        prefix.assign(choices.begin(), choices.begin() + static_cast<std::ptrdiff_t>(i));
        ++prefix.back();
    }
}

}  // namespace schedule_explorer
