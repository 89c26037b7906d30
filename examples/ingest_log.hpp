#pragma once
// Log lines of examples/ingest on standard error, all in the program's one form: the library's
// lines as "ingest: warning: [PPTXLoader] deck.pptx: Skipping ..." beside the program's own
// "ingest: error: ..." (its own logger, "ingest", unnamed). While a worker thread works on a
// file, every library line it logs names that file, and a line repeated word for word within
// one file is written once, followed, when the file is done, by how many more times it came. On
// a terminal each line first clears the redrawn progress line (ingest_progress.hpp), which the
// next tick draws again below it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/logger.hpp"

namespace ingest {

namespace log_lines {

inline bool stderr_is_terminal() {
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    return terminal;
}

// One write of the whole line, after clearing the status line on a terminal.
inline void write_stderr(std::string line) {
    if (stderr_is_terminal()) line.insert(0, "\r\033[K");
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The lines one thread logged for the file it works on.
struct FileLines {
    std::string label;
    std::map<std::string, std::size_t> repeats;  // line key -> times seen after the first
    std::vector<zanth_tessel::logging::Record> order;  // first of each repeated line, in order
    // The library's error lines: written when the file is done, unless it failed, whose own
    // error line says the same ("Error loading delimited text file: X" above "data.csv: X").
    std::vector<zanth_tessel::logging::Record> errors;
    bool failed = false;
    // A link the loaders were handed in place of the file (ingest_route.hpp), and the file.
    std::string alias;
    std::string given;

    // `message` naming the file given where it names the link.
    std::string renamed(std::string message) const {
        if (alias.empty()) return message;
        for (std::size_t at = message.find(alias); at != std::string::npos; at = message.find(alias, at + given.size()))
            message.replace(at, alias.size(), given);
        return message;
    }
};

inline FileLines*& current() {
    thread_local FileLines* lines = nullptr;
    return lines;
}

// Where this thread's lines are kept instead of written, while a HeldLog lives.
inline std::vector<zanth_tessel::logging::Record>*& held() {
    thread_local std::vector<zanth_tessel::logging::Record>* records = nullptr;
    return records;
}

// A library record as a line of ingest's: "ingest: LEVEL: [LOGGER] MESSAGE\n".
inline std::string line_of(const zanth_tessel::logging::Record& record) {
    std::string line = "ingest: ";
    line += to_string(record.level);
    line += ": ";
    if (record.logger != "ingest") line += "[" + record.logger + "] ";
    return line + record.message + "\n";
}

}  // namespace log_lines

// A line of ingest's own ("ingest: error: ..."), written as the log lines are.
inline void print_line(const std::string& text) { log_lines::write_stderr(text + "\n"); }

// Takes the library's standard-error lines for the life of the run.
class ConsoleLog : public zanth_tessel::logging::Sink {
public:
    // Called under the logging core's lock, on the thread that logs.
    void write(const zanth_tessel::logging::Record& record) override {
        if (auto* kept = log_lines::held()) return kept->push_back(record);
        log_lines::FileLines* file = log_lines::current();
        if (file == nullptr) return log_lines::write_stderr(log_lines::line_of(record));
        zanth_tessel::logging::Record named = record;
        named.message = file->renamed(record.message);
        if (named.level == zanth_tessel::logging::Level::error && named.logger != "ingest")
            return file->errors.push_back(named);
        std::string key = named.logger + '\n' + std::string(to_string(named.level)) + '\n' + named.message;
        auto [seen, first] = file->repeats.try_emplace(std::move(key), 0);
        if (!first) {
            if (seen->second++ == 0) file->order.push_back(named);
            return;
        }
        named.message = file->label + ": " + named.message;
        log_lines::write_stderr(log_lines::line_of(named));
    }
};

// Installs a ConsoleLog in place of the library's standard-error sink.
class ConsoleLogInstall {
public:
    ConsoleLogInstall() : replacement_(std::make_shared<ConsoleLog>()) {}

private:
    zanth_tessel::logging::ConsoleReplacement replacement_;
};

// The file this thread works on while it lives; on leaving, one line per repeated line.
class FileLogScope {
public:
    explicit FileLogScope(std::string label) : previous_(log_lines::current()) {
        lines_.label = std::move(label);
        log_lines::current() = &lines_;
    }
    ~FileLogScope() {
        zanth_tessel::logging::with_lock([this] {
            log_lines::current() = previous_;
            if (!lines_.failed) {
                for (auto& record : lines_.errors) {
                    record.message = lines_.label + ": " + record.message;
                    log_lines::write_stderr(log_lines::line_of(record));
                }
            }
            for (auto& record : lines_.order) {
                std::string key = record.logger + '\n' + std::string(to_string(record.level)) + '\n' + record.message;
                std::size_t more = lines_.repeats[key];
                record.message = lines_.label + ": " + record.message + " (" + std::to_string(more) + " more time" +
                                 (more == 1 ? "" : "s") + " in this file)";
                log_lines::write_stderr(log_lines::line_of(record));
            }
        });
    }
    FileLogScope(const FileLogScope&) = delete;
    FileLogScope& operator=(const FileLogScope&) = delete;

    // The loaders are handed `alias`, a link to `given`: lines and errors name `given` instead.
    void name_alias(const std::string& alias, const std::string& given) {
        zanth_tessel::logging::with_lock([&] {
            lines_.alias = alias;
            lines_.given = given;
        });
    }
    std::string renamed(std::string message) const { return lines_.renamed(std::move(message)); }

    // The file failed: its one error line stands for the library's error lines about it.
    void failed() {
        zanth_tessel::logging::with_lock([this] { lines_.failed = true; });
    }

private:
    log_lines::FileLines lines_;
    log_lines::FileLines* previous_;
};

// The library lines this thread logs while it lives are kept, and written when it ends unless
// discard() was called: a store that stopped answering is one line of ingest's own, not its
// client's retry warnings.
class HeldLog {
public:
    HeldLog() : previous_(log_lines::held()) { log_lines::held() = &records_; }
    ~HeldLog() {
        zanth_tessel::logging::with_lock([this] {
            log_lines::held() = previous_;
            for (const auto& record : records_) log_lines::write_stderr(log_lines::line_of(record));
        });
    }
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;

    void discard() {
        zanth_tessel::logging::with_lock([this] { records_.clear(); });
    }

private:
    std::vector<zanth_tessel::logging::Record> records_;
    std::vector<zanth_tessel::logging::Record>* previous_;
};

}  // namespace ingest
